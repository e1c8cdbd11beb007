// The table's #define lines by the name they define, read from its bytes
// once per item, the first time they are needed.
import {decodeText} from "../output/text.js";

const DEFINE = new TextEncoder().encode("#define\t");

// name -> table line numbers. table: the item's table file (makeText), or
// null.
export function definitionsOf(item, table) {
  if (item.definitions) return item.definitions;
  var definitions = new Map();
  for (var i = 0; table && i < table.count; ++i) {
    var range = table.lineRange(i);
    var bytes = table.bytes(range[0], range[1]);
    var j = 0;
    while (j < DEFINE.length && bytes[j] === DEFINE[j]) ++j;
    if (j < DEFINE.length) continue;
    var tab = bytes.indexOf(9, DEFINE.length);
    if (tab < 0) continue;
    var defined = decodeText(bytes.subarray(tab + 1));
    var lines = definitions.get(defined);
    if (lines) lines.push(i);
    else definitions.set(defined, [i]);
  }
  item.definitions = definitions;
  return definitions;
}
