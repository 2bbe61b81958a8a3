// CLI11 for the programs' option parser. CLI11 includes <iostream>, whose
// static object builds the C++ locale and the standard streams at every start
// of a program that includes it (a tenth of the work of a restore run), though
// the parser writes only to the streams it is given. With libstdc++ the
// standard streams are declared here without that object instead; the parser
// makes sure they exist (std::ios_base::Init) before it runs CLI11.
#pragma once
#include <istream>
#include <ostream>

#if defined(__GLIBCXX__) && !defined(_GLIBCXX_IOSTREAM)
#define _GLIBCXX_IOSTREAM 1
namespace std {
extern istream cin;
extern ostream cout;
extern ostream cerr;
extern ostream clog;
extern wistream wcin;
extern wostream wcout;
extern wostream wcerr;
extern wostream wclog;
}  // namespace std
#endif

#include <CLI/CLI.hpp>
