// Uses the library wrongly, once a line: `tsc --noEmit` must report each of
// these lines (npm/tests/types.sh), so that the declarations are no `any`.
import {decompile, extractTable} from "rivoreriruru";

export async function misuse(bytes: Uint8Array) {
  const source: Uint8Array = (await decompile(bytes)).source;  // may be null
  const text: string = (await extractTable(bytes)).messages;  // an array
  await decompile("a.b");  // no bytes
  await decompile(bytes, {path: 1});  // a path is text
  await extractTable(bytes).table;  // a promise
  return [source, text];
}
