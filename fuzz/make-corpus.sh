#!/usr/bin/env bash
# Writes the fuzzer's seed corpus, small compiled Vorn scripts made byte by
# byte: the worked example, one script per token family and value tables
# with odd entries. Each file ends in a value table, so every seed loads.
#
# Usage: make-corpus.sh [directory]   (default: corpus/ beside this script)
set -euo pipefail
dir=${1:-"$(dirname "$0")/corpus"}
mkdir -p "$dir"

bytes() { local b; for b in "$@"; do printf "\\x$b"; done; }

# The value table most seeds share: Main, x and Print.
table() {
  bytes 2B 10 20 30 40; printf 'Main';  bytes 00
  bytes 2B AA BB CC DD; printf 'x';     bytes 00
  bytes 2B 50 52 54 4E; printf 'Print'; bytes 00
}

# function Main(x) { x = 258; } endfunction
{
  bytes 23 16 10 20 30 40 0E 16 AA BB CC DD 0F 01  # function Main ( x )   newline
  bytes 05 01                                      # {                    newline
  bytes 16 AA BB CC DD 07 17 02 01 00 00 09 01     # x = int 258 ;        newline
  bytes 06 01 24 01                                # }  newline  endfunction  newline
  table
} > "$dir/worked-example.b"

# Blocks: function, {, do, [, if, ], while, }, endif, endfunction, each on a line.
{
  bytes 23 16 10 20 30 40 01 05 01 20 01 03 01 47 00 00 01 28 01
  bytes 04 01 21 01 06 01 24 01 06 06 01
  table
} > "$dir/blocks.b"

# Operators and plain words: = ; - + / * ( ) < > isnull AND NOT . return break
# #GLOBAL# else, with names between them.
{
  bytes 16 AA BB CC DD 07 16 AA BB CC DD 0A 16 10 20 30 40 0B 16 AA BB CC DD 09 01
  bytes 16 AA BB CC DD 0C 0E 16 AA BB CC DD 0D 16 10 20 30 40 0F 12 16 AA BB CC DD 14 09 01
  bytes 16 AA BB CC DD 2C 33 39 16 10 20 30 40 42 16 AA BB CC DD 29 22 2D 48 00 00 01
  table
} > "$dir/operators.b"

# Names: in a row, after "(" and ".", and one key the table lacks.
{
  bytes 16 10 20 30 40 16 AA BB CC DD 0E 16 50 52 54 4E 0F 42 16 DE AD BE EF 09 01
  table
} > "$dir/names.b"

# Values: ints, floats, a pair of floats and texts (count 1 and others).
{
  bytes 17 02 01 00 00 17 FF FF FF FF 17 00 00 00 80 01
  bytes 1A 00 00 C0 3F 1A 00 00 80 7F 1A 01 00 C0 FF 01  # 1.5, inf, nan
  bytes 1F 00 00 10 40 00 00 80 C4 01                    # 2.25, -1024
  bytes 1B 0C 00 00 00; printf 'Hello, Vorn!'; bytes 00
  bytes 1C 01 00 00 00 00 1B FD FF FF FF; printf 'a\nb'; bytes 80 FF 00 01
  table
} > "$dir/values.b"

# switch, case and default with their operands, endcase before a newline and
# before another byte, endswitch.
{
  bytes 3C 01 3E 01 00 00 01 22 01 49 01 3F 05 05 05 01 49 09 49 3E 05 01 3D 01
  table
} > "$dir/switch.b"

# Opcodes without a token, and 0x2B as an opcode.
{
  bytes 00 02 08 10 11 13 15 18 19 1D 1E 25 26 27 2A 2B 2E 40 41 4A 7F 80 FF 01
  table
} > "$dir/unassigned.b"

# A value table with empty names, a key twice, a key that matches across two
# entries, and a name that runs to the end of the data.
{
  bytes 16 10 20 30 40 16 AA BB CC DD 16 00 2B AA BB 16 01 02 03 04 01
  bytes 2B 10 20 30 40 00
  bytes 2B 10 20 30 40; printf 'second'; bytes 00
  bytes 2B AA BB CC DD 00
  bytes 2B 01 02 03 04; printf 'open'
} > "$dir/odd-table.b"

# The last token cut short by the end of the data: a pair of floats, and a
# text with no 0x00.
bytes 1F 01 2B 80 3F 07 > "$dir/pair-cut-short.b"
{ bytes 1B 01 2B 00 00; printf 'no end'; } > "$dir/text-to-end.b"
