// The updater's calls on the page's bridge object. Does nothing where the bridge is missing.
(function () {
  'use strict';
  const bridge = window.__TESSARINE__;
  if (!bridge || !bridge.core || typeof bridge.core.invoke !== 'function') return;
  const invoke = bridge.core.invoke;
  bridge.updater = Object.freeze({
    check: function (options) { return invoke('plugin:updater|check', options || {}); },
    download: function (options) { return invoke('plugin:updater|download', options || {}); },
    install: function (options) { return invoke('plugin:updater|install', options || {}); },
    downloadAndInstall: function (options) {
      return invoke('plugin:updater|download_and_install', options || {});
    },
  });
})();
