// A download made when asked for: the pieces the page already keeps, put
// into a Blob for the moment of the download.
export function download(name, parts) {
  var url = URL.createObjectURL(new Blob(parts, {type: "application/octet-stream"}));
  var link = document.createElement("a");
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(function () { URL.revokeObjectURL(url); }, 60000);
}
