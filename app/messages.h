// Every message the tool prints after the banner, word for word: the front
// end prints them, and the tests read them from here. "%s" stands for a
// path (the input's, or the output's that can't be written); the last two
// end without a line feed, and each of the others ends its line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum class Message : uint8_t {
  kCantOpenFile,      // the input can't be opened, or is no regular file, or its name holds a line end
  kCantReadFile,      // it can't be read whole, nor indexed in the memory there is
  kBadKeyOffset,      // no 0x01 0x2B pair marks its value table
  kOpenFileDeFailed,  // after each of the three above
  kCantExtractTable,  // -e: the table file can't be written whole
  kCantDecompile,     // -d: the source file can't be written whole, or won't fit
};

constexpr std::string_view kMessages[] = {
    "-> ERROR:\tCan't open file %s!\n",
    "-> ERROR:\tCan't read file %s!\n",
    "-> ERROR:\tBad key offset!\n",
    "-> ERROR:\tOpenFileDe failed!",
    "-> ERROR:\tCan't extract table to %s!",
    "-> ERROR:\tCan't decompile to %s!",
};

// The message with the path in place of "%s".
inline std::string MessageText(Message message, std::string_view path = {}) {
  const std::string_view form = kMessages[static_cast<uint8_t>(message)];
  const size_t at = form.find("%s");
  if (at == std::string_view::npos) return std::string(form);
  return std::string(form.substr(0, at)).append(path).append(form.substr(at + 2));
}

// The usage text, kept word for word as scripts and users know it, with the
// -c and -t that select no action.
constexpr std::string_view kUsage =
    "usage:\trivoreriruru.exe -c -d -t [file]\n"
    "\t\t-d\tto decompile\n"
    "\t\t-c\tto compile\n"
    "\t\t-e\tto extract value table\n";
