#!/usr/bin/env bash
# Writes hello.b, a small compiled Vorn script, byte by byte. It holds
#
#   function Main(x)
#   {
#       x = 258;
#       Print("Hello, Vorn!");
#   }
#   endfunction
#
# as a code section of tokens (one opcode byte each, some with operands),
# then the value table that names the keys 10203040 (Main), AABBCCDD (x) and
# 5052544E (Print).
#
# Usage: make-hello.sh [output]   (default: hello.b beside this script)
set -euo pipefail
out=${1:-"$(dirname "$0")/hello.b"}

bytes() { local b; for b in "$@"; do printf "\\x$b"; done; }

{
  bytes 23 16 10 20 30 40 0E 16 AA BB CC DD 0F 01  # function Main ( x )   newline
  bytes 05 01                                      # {                    newline
  bytes 16 AA BB CC DD 07 17 02 01 00 00 09 01     # x = int 258 ;        newline
  bytes 16 50 52 54 4E 0E 1B 0C 00 00 00           # Print ( text of 12 bytes:
  printf 'Hello, Vorn!'; bytes 00                  #   the bytes and a 0x00
  bytes 0F 09 01                                   # ) ;                  newline
  bytes 06 01 24 01                                # }  newline  endfunction  newline
  bytes 2B 10 20 30 40; printf 'Main';  bytes 00   # value table: 0x2B, key, name, 0x00
  bytes 2B AA BB CC DD; printf 'x';     bytes 00
  bytes 2B 50 52 54 4E; printf 'Print'; bytes 00
} > "$out"
