// bbsrec: the BBS record files (CONFIG.<n>, KORDOOR.<n> / QZDOOR.<n>, NODE.<n>)
// as JSON and back, and the records a drop file gives. Exit codes: 0 done, 1 a file or value that does not fit
// the record, 64 a wrong command line (the usage error of sysexits.h).
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "common/dropfile.h"
#include "common/version.h"
#include "tools/bbsrec/record_json.h"

namespace {

constexpr int kBadData = 1;
constexpr int kBadUsage = 64;

// A failure to report as "bbsrec: <message>" with an exit code.
struct Failure {
  int exit_code;
  std::string message;
};

// Reads in binary mode, so CR LF and zero bytes arrive unchanged. An empty file is no failure
// here; it gives an empty vector, which ReadRecord then turns down by its size.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure{kBadData, "cannot read " + path + ": " + std::strerror(errno)};
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The gate for record files, used by dump and for build's base: what it returns has exactly
// kind.size bytes, neither cut nor padded.
std::vector<uint8_t> ReadRecord(const std::string& path, const bbsrec::RecordKind& kind) {
  std::vector<uint8_t> bytes = ReadFile(path);
  if (bytes.size() != kind.size) {
    throw Failure{kBadData, path + " is " + std::to_string(bytes.size()) + " bytes; a " + std::string(kind.record) +
                                " record is " + std::to_string(kind.size)};
  }
  return bytes;
}

// Returns the very object KindByName points to, so Dump may keep its address. An unknown name is a
// usage error (64), not bad data.
const bbsrec::RecordKind& KindOrFail(const std::string& name) {
  const bbsrec::RecordKind* kind = bbsrec::KindByName(name);
  if (kind == nullptr) {
    throw Failure{kBadUsage, "unknown record kind \"" + name + "\"; use " + std::string(bbsrec::KindNames())};
  }
  return *kind;
}

int Dump(const std::string& file, const std::optional<std::string>& kind_name, bool raw) {
  // A given --kind wins over the file name. KindOrFail throws on an unknown one, so a null below
  // means that the name told nothing.
  const bbsrec::RecordKind* kind = kind_name ? &KindOrFail(*kind_name) : bbsrec::KindOfFile(file);
  if (kind == nullptr) {
    throw Failure{kBadUsage, "cannot tell the record kind from the name " + file + "; give --kind " +
                                 std::string(bbsrec::KindNames())};
  }
  const std::vector<uint8_t> bytes = ReadRecord(file, *kind);
  const auto doc = bbsrec::Dump(*kind, bytes, raw ? bbsrec::RawBytes::kInclude : bbsrec::RawBytes::kOmit);
  std::cout << doc.dump(2) << "\n";
  return 0;
}

// Everything that can go wrong with the input happens before OUT is opened: a bad base or bad JSON
// leaves an existing OUT as it was.
int Build(const std::string& kind_name, const std::string& json_path, const std::string& out_path,
          const std::optional<std::string>& base) {
  const bbsrec::RecordKind& kind = KindOrFail(kind_name);
  // The base is read whole and closed before OUT is opened, so both may be the same file.
  // BuildFromText then changes these bytes in place.
  std::vector<uint8_t> bytes = base ? ReadRecord(*base, kind) : std::vector<uint8_t>(kind.size, 0);

  const std::string source = json_path == "-" ? "stdin" : json_path;
  std::string text;
  if (json_path == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), {});
  } else {
    const std::vector<uint8_t> raw = ReadFile(json_path);
    text.assign(raw.begin(), raw.end());
  }
  try {
    bbsrec::BuildFromText(kind, text, bytes);
  } catch (const bbsrec::JsonError& e) {
    throw Failure{kBadData, source + ": " + e.what()};
  }

  // Truncates at once, so from here on a failure to write can cost the old contents.
  std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // Closed before the test because buffered bytes may reach the disk only now, and a full disk
  // shows up here. A failed open ends at the same test, as writing to a failed stream does
  // nothing.
  out.close();
  if (!out) throw Failure{kBadData, "cannot write " + out_path + ": " + std::strerror(errno)};
  return 0;
}

// `kind` must be a name KindByName knows, since its result is used without a check; both calls
// below pass fixed names.
template <typename Record>
nlohmann::ordered_json DumpOf(std::string_view kind, const Record& r) {
  return bbsrec::Dump(*bbsrec::KindByName(kind), r.bytes(), bbsrec::RawBytes::kOmit);
}

// What the door builds from the drop file, with the caller's time counted
// from now: the line, the kit's environment variable and the two records
// under their file names, each as dump prints it.
int FromDropFile(const std::string& file, const std::string& program) {
  const std::vector<uint8_t> bytes = ReadFile(file);
  const common::DropParse parsed =
      common::ParseDropFile(file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!parsed.file) throw Failure{kBadData, file + ": " + parsed.error};
  const common::DropFile& drop = *parsed.file;

  common::DropSettings settings;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char clock[16];
  // Eight characters and the final zero, such as 02:10:00, fit the 16 bytes.
  std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  settings.logon_time = clock;
  // DropKitOf's result is used without a check: main lets through just the two program names it
  // lists.
  const common::DropRecords r = common::BuildDropRecords(*common::DropKitOf(program), drop, drop.node, settings);

  nlohmann::ordered_json doc;
  // ordered_json keeps its members in a vector, so adding another member to `doc` may move this
  // one. `line` is therefore filled in completely before "environment" is added.
  nlohmann::ordered_json& line = doc["line"];
  line["type"] = drop.line == common::DropLine::kLocal    ? "local"
                 : drop.line == common::DropLine::kSerial ? "serial"
                                                          : "telnet";
  // A local session gets neither number, a serial one the port, and a telnet one both port and
  // handle.
  if (drop.line != common::DropLine::kLocal) line["com"] = drop.com_port;
  if (drop.line == common::DropLine::kTelnet) line["handle"] = drop.handle;
  // The keys come from the records: for node 3 and hopkor they include CONFIG.3 and KORDOOR.3.
  doc["environment"][r.env_name] = r.env_value;
  doc[r.config_name] = DumpOf("config", r.config);
  doc[r.door_name] = DumpOf("door", r.door);
  std::cout << doc.dump(2) << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "BBS record files (CONFIG.<n>, KORDOOR.<n>, QZDOOR.<n>, NODE.<n>) as JSON and back, and the records a "
      "drop file gives"};
  // Exactly one subcommand is required, so the last return of main can take build for granted.
  app.require_subcommand(1);
  app.set_version_flag("--version", common::VersionLine("bbsrec"));

  CLI::App* dump = app.add_subcommand("dump", "print a record file as JSON");
  std::string dump_file;
  // Stays empty when the option is absent, which is how Dump knows to go by the file name.
  std::optional<std::string> dump_kind;
  bool dump_raw = false;
  dump->add_option("FILE", dump_file, "the record file")->required();
  dump->add_option("--kind", dump_kind, "config|door|node; by default from the file name");
  dump->add_flag("--raw", dump_raw, "add \"raw\": the bytes the fields do not show, so build needs no --base");

  CLI::App* build = app.add_subcommand("build", "write a record file from JSON");
  std::string build_kind, build_json, build_out;
  std::optional<std::string> build_base;
  build->add_option("KIND", build_kind, "config|door|node")->required();
  build->add_option("JSON", build_json, "the fields, as dump prints them; - for stdin")->required();
  build->add_option("OUT", build_out, "the record file to write")->required();
  build->add_option("--base", build_base, "start from this record file instead of zeros (its other bytes are kept)");

  CLI::App* from_drop = app.add_subcommand("from-dropfile", "print the records a DOOR32.SYS or DOOR.SYS gives as JSON");
  std::string drop_file, drop_program;
  from_drop->add_option("FILE", drop_file, "the drop file")->required();
  // The list of names is also what FromDropFile relies on; another name fails in parse and exits
  // with 64.
  from_drop->add_option("--program", drop_program, "hopkor|hopqz: whose records")
      ->required()
      ->check(CLI::IsMember({"hopkor", "hopqz"}));

  try {
    // --help and --version arrive as CLI::Success, which derives from ParseError and so has to be
    // caught first. Other parse errors become one line and 64 in place of CLI11's own codes.
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << "bbsrec: " << e.what() << " (see bbsrec --help)\n";
    return kBadUsage;
  }

  try {
    if (dump->parsed()) return Dump(dump_file, dump_kind, dump_raw);
    if (from_drop->parsed()) return FromDropFile(drop_file, drop_program);
    return Build(build_kind, build_json, build_out, build_base);
  } catch (const Failure& f) {
    std::cerr << "bbsrec: " << f.message << "\n";
    return f.exit_code;
  }
}
