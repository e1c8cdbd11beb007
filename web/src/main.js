// The page: a workbench for a folder of compiled scripts. Each script goes
// to the tool (-d, then -e) in a pool of workers; the list shows every
// file's state, the views show one script's source and table side by side,
// a search runs over every output of the run, and "Download all" gives one
// zip of every file the tool wrote, by the same paths. docs/page.md tells
// how the modules fit together; this one connects them.
import {initViews, sourceView} from "./view/shown.js";
import {initNames, showDefinitions} from "./names/names.js";
import {initSearch} from "./search/search.js";
import {initRuns, restoreRun} from "./run/run.js";
import {initFiles} from "./files/files.js";
import {initKeep} from "./keep/keep.js";
import {offerSeam, runEnded, takenBySeam} from "./seam.js";

// Who follows the items (item/item.js) is told in the order they start
// here: the views first, so that "done" shows with its views drawn.
initViews();
sourceView.onName = showDefinitions;
initNames();
initSearch();
initFiles(takenBySeam);
const warmed = initRuns(runEnded);
initKeep(restoreRun);
offerSeam(warmed);
