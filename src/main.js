// Shows the application's version in any element marked data-app-version.
// The window's page carries its own script; this one serves pages that want only the label.
(function () {
  "use strict";

  function fill(version) {
    var nodes = document.querySelectorAll("[data-app-version]");
    for (var i = 0; i < nodes.length; i++) {
      nodes[i].textContent = "v" + version;
    }
  }

  function start() {
    var bridge = window.__TESSARINE__;
    if (!bridge || !bridge.app) return;
    bridge.app.getVersion().then(fill, function () {});
  }

  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", start);
  } else {
    start();
  }
})();
