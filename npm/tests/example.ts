// Every export of the library, used as a program would: checked by
// `tsc --noEmit` against the installed package (npm/tests/types.sh).
import {decompile, extractTable} from "rivoreriruru";
import type {DecompileResult, Options, TableResult} from "rivoreriruru";

const options: Options = {path: "data/level1.b"};

async function both(bytes: Uint8Array): Promise<[Uint8Array | null, Uint8Array | null, string[]]> {
  const decompiled: DecompileResult = await decompile(bytes, options);
  const table: TableResult = await extractTable(bytes.buffer as ArrayBuffer);
  const messages: string[] = [...decompiled.messages, ...table.messages];
  return [decompiled.source, table.table, messages];
}

both(new Uint8Array([1, 0x2b])).then(([source, table, messages]) => {
  const sourceSize: number = source === null ? 0 : source.byteLength;
  const tableSize: number = table?.length ?? 0;
  console.log(sourceSize, tableSize, messages.join("\n"));
});
