// The page's elements: found by their id, and made with a class and a
// text. A plain script; it defines globalThis.D88Dom.
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);
  const make = (tag, className, text) => {
    const element = document.createElement(tag);
    if (className) element.className = className;
    if (text !== undefined) element.textContent = text;
    return element;
  };

  globalThis.D88Dom = { $, make };
})();
