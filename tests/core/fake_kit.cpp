/*
 * Strips display codes from text, plays DOS renames on a set of names, and sums up the recorded
 * events for the tests.
 */
#include "tests/core/fake_kit.h"

namespace core_test {

std::string Visible(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    // A code is '@', X and two more characters, so "@X1FHi" gives "Hi"; a lone '@' at the very end
    // is kept as text.
    if (text[i] == '@' && i + 1 < text.size() && (text[i + 1] == 'X' || text[i + 1] == 'x')) {
      i += 4;
    } else if (text.substr(i, 5) == "@CLS@") {
      i += 5;
    } else {
      out += text[i++];
    }
  }
  return out;
}

void FakeKit::Rename(std::string_view from, std::string_view to) {
  // Recorded before the checks, so a rename that fails still appears in the events, and the file
  // set stays unchanged.
  events.push_back({Call::kRename, std::string(from) + " > " + std::string(to)});
  if (from.empty() || to.empty()) throw RunTimeStop{3};
  if (files.count(std::string(to))) throw RunTimeStop{5};
  if (!files.erase(std::string(from))) throw RunTimeStop{2};
  files.insert(std::string(to));
}

std::string FakeKit::CallerText() const {
  std::string out;
  for (const Event& e : events) {
    if (e.call == Call::kWrite) out += Visible(e.text);
    if (e.call == Call::kWriteLn) out += Visible(e.text) + "\r\n";
    if (e.call == Call::kWriteRawLn) out += e.text + "\r\n";
  }
  return out;
}

std::vector<std::string> FakeKit::Texts(Call c) const {
  std::vector<std::string> out;
  for (const Event& e : events)
    if (e.call == c) out.push_back(e.text);
  return out;
}

}  // namespace core_test
