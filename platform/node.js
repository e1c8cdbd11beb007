// Node.js: the JavaScript half of platform/node.cpp, the system the tool
// sees when it runs as the npm package's command. The tool runs in a worker
// thread (makeSystem, its Module.system), so that the main thread stays free
// to take a stop signal while the tool works (catchStopSignals) and to wait
// for a key on the terminal (waitForKeyOnTerminal). The two share one
// SharedArrayBuffer (sharedState): the temporary file's name while it is
// there under it, and a lock that the worker holds while it makes or renames
// that file and the main thread takes before it removes it, so that a signal
// finds it either there under its name or gone, as on Linux.
//
// What it does as the Linux build does (platform/posix.cpp): an output is
// written under a private (0600) temporary name beside its final target,
// flushed to the disk, given the old file's permission bits, owner and
// group, renamed over it, and the rename flushed; a device or a FIFO is
// written directly; links are followed as the kernel would, with another
// user's link in a shared sticky directory not followed and another user's
// file there not replaced; the input is never written, also through a link;
// an output that can't fit the room left is refused before a byte is
// written. What Node can't do (ACLs and extended attributes, leases,
// append-only flags, syncfs, a descriptor walk) is listed in npm/README.md.
import {
  accessSync, closeSync, constants, fchmodSync, fchownSync, fdatasyncSync, fstatSync, fsyncSync, lstatSync, openSync,
  readlinkSync, readSync, renameSync, statfsSync, statSync, unlinkSync, writeSync,
} from "node:fs";
import {constants as system} from "node:os";
import {isatty} from "node:tty";
import {getRandomValues} from "node:crypto";

// ---- What the two threads share --------------------------------------------

const LOCK = 0;         // 0 free, 1 held by the worker, 2 taken for good by a stop
const NAME_LENGTH = 1;  // the temporary file's name's length in bytes; 0: none there
const KEY = 2;          // the key wait: 0 waiting, 1 done
const HEADER = 16;      // bytes before the name
const NAME_ROOM = 65536;

export function sharedState() {
  return new SharedArrayBuffer(HEADER + NAME_ROOM);
}

function words(shared) {
  return new Int32Array(shared, 0, HEADER / 4);
}

// Waits for the lock and holds it with `holder`.
function lock(shared, holder) {
  const state = words(shared);
  for (;;) {
    const before = Atomics.compareExchange(state, LOCK, 0, holder);
    if (before === 0) return;
    Atomics.wait(state, LOCK, before);
  }
}

function unlock(shared) {
  const state = words(shared);
  Atomics.store(state, LOCK, 0);
  Atomics.notify(state, LOCK);
}

function noteTemporary(shared, path) {
  const bytes = Buffer.from(path);
  if (bytes.length > NAME_ROOM) return false;
  new Uint8Array(shared, HEADER, NAME_ROOM).set(bytes);
  words(shared)[NAME_LENGTH] = bytes.length;
  return true;
}

function temporaryThere(shared) {
  const length = words(shared)[NAME_LENGTH];
  return length === 0 ? null : Buffer.from(new Uint8Array(shared, HEADER, length)).toString();
}

function forgetTemporary(shared) {
  words(shared)[NAME_LENGTH] = 0;
}

// ---- The main thread ----------------------------------------------------------

// Every signal whose default action ends the process and that a handler may
// catch, as the Linux build catches them, but the real-time ones, which Node
// can't name. SIGUSR1 is taken from Node's debugger, which it would start.
export const STOP_SIGNALS = ["SIGINT", "SIGTERM", "SIGHUP", "SIGQUIT", "SIGALRM", "SIGVTALRM", "SIGPROF",
                             "SIGUSR1", "SIGUSR2", "SIGXCPU", "SIGPOLL", "SIGPWR", "SIGSTKFLT"];

// A stop signal removes the temporary file while it is there, puts the
// terminal back if the key wait changed it, and ends the process by that
// same signal, so that the shell sees the interruption.
export function catchStopSignals(shared) {
  const caught = STOP_SIGNALS.filter((name) => name in system.signals);
  const stop = (name) => {
    lock(shared, 2);  // never released: the worker makes no file after this
    const temporary = temporaryThere(shared);
    if (temporary !== null) {
      try {
        unlinkSync(temporary);
      } catch {
        // Nothing else to try, and no one to tell.
      }
    }
    if (process.stdin.isTTY && process.stdin.isRaw) process.stdin.setRawMode(false);
    for (const name of caught) process.removeAllListeners(name);
    process.kill(process.pid, name);
  };
  for (const name of caught) process.on(name, () => stop(name));
}

// The wait after the usage text, asked for by the worker: a single key,
// without echo. Raw mode also takes Ctrl+C and Ctrl+\ as keys, which are
// turned back into the signals they stand for on a terminal.
export function waitForKeyOnTerminal(shared) {
  const done = () => {
    const state = words(shared);
    Atomics.store(state, KEY, 1);
    Atomics.notify(state, KEY);
  };
  if (!process.stdin.isTTY) return done();
  process.stdin.setRawMode(true);
  process.stdin.once("data", (key) => {
    process.stdin.setRawMode(false);
    process.stdin.pause();
    if (key[0] === 0x03) process.kill(process.pid, "SIGINT");
    else if (key[0] === 0x1c) process.kill(process.pid, "SIGQUIT");
    else done();
  });
  process.stdin.resume();
}

// ---- The worker: the tool's system --------------------------------------------

// The kernel follows at most this many symbolic links on one path.
const MAX_LINKS = 40;
// Room for the temporary suffix in a name of at most 255 bytes.
const STEM_BYTES = 255 - 20;
const LETTERS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// File systems that take room for every byte written; elsewhere an output is
// never refused for want of room (as posix.cpp's TakesRoomForEveryByte).
const TAKES_ROOM_FOR_EVERY_BYTE = new Set([0xEF53, 0x58465342, 0x01021994, 0x4D44, 0x2011BAB0]);

function pause(milliseconds) {
  Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, milliseconds);
}

// Writes all of view: a short write goes on with the rest, and a descriptor
// that another program made non-blocking is waited for until it takes more.
function writeAll(fd, view) {
  for (let at = 0; at < view.length;) {
    try {
      at += writeSync(fd, view, at, view.length - at);
    } catch (error) {
      if (error.code === "EAGAIN") pause(1);
      else if (error.code !== "EINTR") return false;
    }
  }
  return true;
}

function join(folder, name) {
  return folder === "/" ? "/" + name : folder + "/" + name;
}

// The names of a path, the first at the back, as the walk takes them; a
// path that ends in "/" names a directory.
function pushNames(path, names) {
  const parts = path.split("/").filter((part) => part !== "");
  if (path.endsWith("/")) names.push(".");
  for (let i = parts.length - 1; i >= 0; --i) names.push(parts[i]);
}

export function makeSystem(shared, {umask, parentPort}) {
  const euid = process.geteuid ? process.geteuid() : -1;
  const outputs = new Map();  // handle -> {fd, temporary, folder, name, path}
  const inputs = new Map();   // handle -> {fd, position}
  let nextHandle = 1;
  let input = null;           // the run's input: {dev, ino}, never written

  const isTheInput = (info) => input !== null && info.dev === input.dev && info.ino === input.ino;

  // The kernel's rules for shared directories: in a sticky directory that
  // everyone may write to, only a file or link of the user's or of the
  // directory's owner is taken as it is.
  const trusted = (folder, info) => {
    let directory;
    try {
      directory = statSync(folder, {bigint: true});
    } catch {
      return false;
    }
    const shared = (directory.mode & 0o1000n) !== 0n && (directory.mode & 0o002n) !== 0n;
    return !shared || info.uid === BigInt(euid) || info.uid === directory.uid;
  };

  // Where writing to path lands: the directory of its final target, the
  // target's name there and what is there now. Every link on the way is
  // followed only where it is trusted, at most MAX_LINKS in all; null for a
  // loop, too long a chain, a refused link or a path that leads nowhere.
  const findPlace = (path) => {
    const names = [];
    pushNames(path, names);
    let folder = path.startsWith("/") ? "/" : ".";
    for (let links = 0; names.length > 0;) {
      const name = names.pop();
      const last = names.length === 0;
      const full = join(folder, name);
      let info;
      try {
        info = lstatSync(full, {bigint: true});
      } catch (error) {
        if (last && error.code === "ENOENT") return {folder, name, exists: false};
        return null;
      }
      if (info.isSymbolicLink()) {
        if (++links > MAX_LINKS || !trusted(folder, info)) return null;
        let target;
        try {
          target = readlinkSync(full);
        } catch {
          return null;
        }
        if (target.startsWith("/")) folder = "/";
        pushNames(target, names);
        continue;
      }
      if (last) return {folder, name, exists: true, info};
      if (!info.isDirectory()) return null;
      folder = full;
    }
    return null;
  };

  // Whether leastBytes may fit the room that the folder's file system offers
  // (the blocks kept back for root count for root).
  const mayFit = (folder, leastBytes, margin) => {
    if (leastBytes === 0 || typeof statfsSync !== "function") return true;
    let system;
    try {
      system = statfsSync(folder);
    } catch {
      return true;
    }
    if (!TAKES_ROOM_FOR_EVERY_BYTE.has(system.type)) return true;
    const blocks = euid === 0 ? system.bfree : system.bavail;
    return leastBytes <= (blocks + margin) * system.bsize;
  };

  const suffix = () => {
    const bytes = getRandomValues(new Uint8Array(6));
    return "." + Array.from(bytes, (byte) => LETTERS[byte % LETTERS.length]).join("") + ".tmp";
  };

  const stemOf = (name) => {
    let stem = name;
    while (Buffer.byteLength(stem) > STEM_BYTES) stem = stem.slice(0, -1);
    return stem;
  };

  // A new private file beside the output, that no other run shares.
  const openTemporary = (place) => {
    const stem = stemOf(place.name);
    for (let attempt = 0; attempt < 100; ++attempt) {
      const path = join(place.folder, stem + suffix());
      lock(shared, 1);
      let fd = -1;
      let exists = false;
      if (noteTemporary(shared, path)) {
        try {
          fd = openSync(path, constants.O_WRONLY | constants.O_CREAT | constants.O_EXCL, 0o600);
        } catch (error) {
          exists = error.code === "EEXIST";
          forgetTemporary(shared);
        }
      }
      unlock(shared);
      if (fd >= 0) return {fd, temporary: path, folder: place.folder, name: place.name};
      if (!exists) return null;
    }
    return null;
  };

  // The device or FIFO that place names now, and only the one looked at.
  const openDirectly = (place) => {
    const path = join(place.folder, place.name);
    let fd;
    try {
      fd = openSync(path, constants.O_WRONLY | constants.O_NONBLOCK | constants.O_NOFOLLOW);
    } catch {
      return null;
    }
    const opened = fstatSync(fd, {bigint: true});
    if (opened.dev !== place.info.dev || opened.ino !== place.info.ino) {
      closeSync(fd);
      return null;
    }
    return {fd, temporary: null, folder: place.folder, name: place.name};
  };

  const writable = (path) => {
    try {
      accessSync(path, constants.W_OK);
      return true;
    } catch {
      return false;
    }
  };

  // The temporary file gets what the file it replaces has now: owner and
  // group where the system allows, and then the permission bits (set-user-
  // and set-group-ID only with the owner and group they were set for); with
  // none there, what open() gives a new file. Another user's file put there
  // meanwhile in a shared directory is not replaced.
  const keepWhatItHad = (output) => {
    let old = null;
    try {
      old = lstatSync(join(output.folder, output.name), {bigint: true});
    } catch (error) {
      if (error.code !== "ENOENT") return false;
    }
    if (old !== null && !trusted(output.folder, old)) return false;
    if (old === null || !old.isFile()) {
      fchmodSync(output.fd, 0o666 & ~umask);
      return true;
    }
    let mode = Number(old.mode & 0o7777n);
    try {
      fchownSync(output.fd, Number(old.uid), Number(old.gid));
    } catch {
      mode &= ~0o4000;
      try {
        fchownSync(output.fd, -1, Number(old.gid));
      } catch {
        mode &= ~0o2000;
      }
    }
    fchmodSync(output.fd, mode);
    return true;
  };

  // Renames the temporary file over the output under the lock, so that a
  // stop sees it under one name or the other, and writes the directory's
  // changed entry to the disk where the directory may be read.
  const putInPlace = (output) => {
    lock(shared, 1);
    try {
      renameSync(output.temporary, join(output.folder, output.name));
      forgetTemporary(shared);
    } finally {
      unlock(shared);
    }
    let folder;
    try {
      folder = openSync(output.folder, constants.O_RDONLY | constants.O_DIRECTORY);
    } catch (error) {
      if (error.code === "EACCES") return;  // a drop box: Node has no syncfs
      throw error;
    }
    try {
      fsyncSync(folder);
    } finally {
      closeSync(folder);
    }
  };

  const removeTemporary = (output) => {
    lock(shared, 1);
    if (temporaryThere(shared) === output.temporary) {
      try {
        unlinkSync(output.temporary);
      } catch {
        // the run reports the output failed either way
      }
      forgetTemporary(shared);
    }
    unlock(shared);
  };

  const keyWaited = () => {
    const state = words(shared);
    Atomics.store(state, KEY, 0);
    parentPort.postMessage({type: "key"});
    while (Atomics.load(state, KEY) === 0) Atomics.wait(state, KEY, 0);
  };

  return {
    // The run's input, opened without waiting (a FIFO is refused below, as
    // anything but a regular file).
    openInput(path) {
      let fd;
      try {
        fd = openSync(path, constants.O_RDONLY | constants.O_NONBLOCK);
      } catch {
        return -1;
      }
      const info = fstatSync(fd, {bigint: true});
      if (!info.isFile()) {
        closeSync(fd);
        return -1;
      }
      input = {dev: info.dev, ino: info.ino};
      const handle = nextHandle++;
      inputs.set(handle, {fd, position: 0});
      return handle;
    },
    inputStamp(handle) {
      try {
        const info = fstatSync(inputs.get(handle).fd, {bigint: true});
        return [info.size, info.mtimeNs, info.ctimeNs];
      } catch {
        return null;
      }
    },
    readInput(handle, view) {
      const file = inputs.get(handle);
      for (let at = 0; at < view.length;) {
        let got;
        try {
          got = readSync(file.fd, view, at, view.length - at, file.position);
        } catch (error) {
          if (error.code === "EINTR") continue;
          return false;
        }
        if (got === 0) return false;  // the file shrank under us
        at += got;
        file.position += got;
      }
      return true;
    },
    rewindInput(handle) {
      inputs.get(handle).position = 0;
      return true;
    },
    closeInput(handle) {
      closeSync(inputs.get(handle).fd);
      inputs.delete(handle);
    },

    openOutput(path, leastBytes, margin) {
      const place = findPlace(path);
      if (place === null) return 0;
      const full = join(place.folder, place.name);
      let output = null;
      if (place.exists && isTheInput(place.info)) {
        // never written
      } else if (place.exists && !trusted(place.folder, place.info)) {
        // another user's, put where anyone may put a file
      } else if (place.exists && !place.info.isFile()) {
        output = openDirectly(place);  // a directory fails here
      } else if (place.exists && !writable(full)) {
        // a write-protected output stays as it is
      } else if (mayFit(place.folder, leastBytes, margin)) {
        output = openTemporary(place);
      }
      if (output === null) return 0;
      const handle = nextHandle++;
      outputs.set(handle, output);
      return handle;
    },
    writeOutput(handle, view) {
      return writeAll(outputs.get(handle).fd, view);
    },
    closeOutput(handle, keep) {
      const output = outputs.get(handle);
      outputs.delete(handle);
      let kept = keep;
      if (kept && output.temporary !== null) {
        try {
          kept = keepWhatItHad(output);
          if (kept) fdatasyncSync(output.fd);
          if (kept) putInPlace(output);
        } catch {
          kept = false;
        }
      }
      try {
        closeSync(output.fd);
      } catch {
        kept = false;  // a file system that writes late reports it here
      }
      if (output.temporary !== null) removeTemporary(output);
      return kept;
    },

    // A message that can't be written (a closed pipe) has nowhere else to go.
    writeConsole(view) {
      writeAll(1, view);
    },
    consoleIsTerminal() {
      return isatty(1);
    },
    consoleDiscards() {
      try {
        const out = fstatSync(1);
        const none = statSync("/dev/null");
        return out.isCharacterDevice() && none.isCharacterDevice() && out.rdev === none.rdev;
      } catch {
        return false;
      }
    },
    waitForKey() {
      if (!isatty(0)) return;
      writeAll(1, Buffer.from("Press any key to continue . . . "));
      keyWaited();
      writeAll(1, Buffer.from("\n"));
    },
    randomFill(view) {
      getRandomValues(view);
    },
  };
}
