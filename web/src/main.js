// The page: a workbench for a folder of compiled scripts. Each script goes
// to the tool (-d, then -e) in a pool of workers; the list shows every
// file's state, the views show one script's source and table side by side,
// a search runs over every output of the run, and "Download all" gives one
// zip of every file the tool wrote, by the same paths. docs/page.md tells
// how the modules fit together; this one connects them.
import {initViews, sourceView} from "./view/shown.js";
import {showDefinitions} from "./names/names.js";
import {initSearch} from "./search/search.js";
import {initRuns} from "./run/run.js";
import {initFiles} from "./files/files.js";
import {offerSeam, runEnded, takenBySeam} from "./seam.js";

initViews();
sourceView.onName = showDefinitions;
initSearch();
initFiles(takenBySeam);
const warmed = initRuns(runEnded);
offerSeam(warmed);
