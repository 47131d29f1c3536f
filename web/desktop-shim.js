// Desktop bridge. In a plain browser there is no host channel and the page keeps
// its browser behaviour: nothing is installed.
(function () {
  'use strict';
  if (!window.hostIpc) return;
})();
