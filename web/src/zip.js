// The zip of every output of a run: one zip, stored (not deflated: that
// would take seconds for a large run), built as the scripts finish.
import {Zip, ZipPassThrough} from "fflate";
import {MiB, nextTurn} from "./util.js";

// fflate hands each file's pieces back as they are, so the zip's parts are
// the very pieces the page keeps, not a second copy. In a run of many
// scripts the workers have counted each file's CRC-32 already; for a single
// script the page counts it here, a few MiB at a time, after the views are
// on screen. when: the entries' time; changed(zip): called when the zip is
// ready or has failed. Returns {add(file), end(), parts, size, files,
// ready, readyAt, error}.
export function makeZip(when, changed) {
  var zip = {parts: [], size: 0, queue: [], busy: false, ended: false, ready: false, error: null, files: 0};
  var writer = new Zip(function (error, data, final) {
    if (error) {
      zip.error = error;
      changed(zip);
      return;
    }
    zip.parts.push(data);
    zip.size += data.length;
    if (final) {
      zip.ready = true;
      zip.readyAt = performance.now();
      changed(zip);
    }
  });
  zip.add = function (file) {
    zip.queue.push(file);
    zip.files++;
    if (!zip.busy) next();
  };
  zip.end = function () {
    zip.ended = true;
    if (!zip.busy) finish();
  };
  function finish() {
    if (zip.closed) return;
    zip.closed = true;
    writer.end();
  }
  function next() {
    var file = zip.queue.shift();
    if (!file) {
      zip.busy = false;
      if (zip.ended) finish();
      return;
    }
    zip.busy = true;
    var entry = new ZipPassThrough(file.path);
    entry.mtime = when;
    writer.add(entry);
    if (file.crc !== undefined) {
      // Passed through without counting again: process() is the step
      // after the count.
      entry.size = file.size;
      entry.crc = file.crc;
      file.chunks.forEach(function (piece, index) {
        entry.process(piece, index === file.chunks.length - 1);
      });
      if (file.chunks.length === 0) entry.process(new Uint8Array(0), true);
      nextTurn(next);
      return;
    }
    var chunk = 0, offset = 0;
    var STEP = 4 * MiB;
    (function feed() {
      var until = performance.now() + 12;
      while (performance.now() < until) {
        if (chunk >= file.chunks.length) {
          entry.push(new Uint8Array(0), true);
          nextTurn(next);
          return;
        }
        var piece = file.chunks[chunk];
        var end = Math.min(piece.length, offset + STEP);
        entry.push(piece.subarray(offset, end), false);
        offset = end;
        if (offset >= piece.length) { ++chunk; offset = 0; }
      }
      nextTurn(feed);
    })();
  }
  return zip;
}
