// The library of the npm package rivoreriruru: the tool's -d and -e on a
// compiled Vorn script held in memory.

export interface Options {
  /**
   * The script's path as a user would type it, for the outputs' first lines
   * (`#include <PATH.bt>`, `// PATH.t`) and the messages. Default: "script.b".
   * A path holding a line end (LF, CR, VT, FF, FS, GS, RS, NEL, LS, PS) is
   * refused as the command refuses it.
   */
  path?: string;
}

export interface DecompileResult {
  /** The source file's bytes as the command writes them (CR LF line ends); null where it writes none. */
  source: Uint8Array | null;
  /** The tool's "-> ERROR:" lines, each without its line feed; empty when all went well. */
  messages: string[];
}

export interface TableResult {
  /** The table file's bytes as the command writes them (CR LF line ends); null where it writes none. */
  table: Uint8Array | null;
  /** The tool's "-> ERROR:" lines, each without its line feed; empty when all went well. */
  messages: string[];
}

/** rivoreriruru -d: the readable source of a compiled script. */
export function decompile(bytes: Uint8Array | ArrayBuffer | ArrayBufferView, options?: Options): Promise<DecompileResult>;

/** rivoreriruru -e: the script's value table as #define lines. */
export function extractTable(bytes: Uint8Array | ArrayBuffer | ArrayBufferView, options?: Options): Promise<TableResult>;
