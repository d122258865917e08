// window.shell: the page's one way to the native side, injected before any page script.
//
//   shell.invoke(command, args)   Promise: resolves with the command's JSON answer, rejects
//                                 with its failure text (a string). Commands run one at a
//                                 time, in call order, on the shell's command thread.
//   shell.listen(event, handler)  Promise<unlisten()>. handler({ event, payload }) is called
//                                 on every event emitted under that name, in emission order.
//                                 An event of a conversion also carries job_id (the job's id)
//                                 and, for a queue item, queue_item (the item's id); the
//                                 error event of a cancelled job also carries cancelled: true.
//   shell.dialog.open({ title, multiple, directory, defaultPath, filters: [{ name, extensions }] })
//                                 Promise<string | string[] | null>: the chosen path (a list
//                                 with multiple), null when cancelled.
//   shell.dialog.save({ title, defaultPath, filters })
//                                 Promise<string | null>; asks before replacing a file.
//   shell.fileUrl(path)           the address the web view loads a chosen file (or a snapshot
//                                 image) from: the shell's loopback file server, with its
//                                 secret token; synchronous. Other paths are refused there.
//
// Paths (dialog answers, drops, command arguments) are texts in one escaped form: a file name's
// bytes that are not UTF-8 appear as U+0000 followed by two hex digits each.
//
// Files dropped on the window arrive as the event "shell://drag-drop" with the payload
// { paths: [...], position: { x, y } }.
(() => {
  'use strict';
  if (window.shell) return;
  const port = window.webkit.messageHandlers.mavrix;
  const fileUrlPrefix = '@FILE_URL_PREFIX@'; // filled in by the shell at start-up
  const own = Object.prototype.hasOwnProperty;

  // The native side answers every message with { value } or { error }.
  const request = async (message) => {
    const reply = JSON.parse(await port.postMessage(JSON.stringify(message)));
    if (own.call(reply, 'error')) throw reply.error;
    return reply.value;
  };

  const listeners = new Map(); // event name -> Set of { handler }

  // Called by the native side with [[event, payload, tags], ...]; the tags ({ job_id,
  // queue_item, cancelled }, each when known) go beside event and payload.
  const deliver = (batch) => {
    for (const [event, payload, tags] of batch) {
      const entries = listeners.get(event);
      if (!entries) continue;
      for (const entry of [...entries]) {
        try {
          entry.handler({ ...(tags ?? {}), event, payload });
        } catch (error) {
          console.error(error);
        }
      }
    }
  };

  const shell = {
    invoke(command, args) {
      return request({ kind: 'invoke', command: String(command), args: args === undefined ? {} : args });
    },
    listen(event, handler) {
      if (typeof handler !== 'function') return Promise.reject('listen: il gestore non è una funzione');
      const name = String(event);
      let entries = listeners.get(name);
      const first = !entries;
      if (first) listeners.set(name, (entries = new Set()));
      const entry = { handler };
      entries.add(entry);
      // The shell holds back what the page cannot take yet (the file named on the command
      // line) until the first handler for its event exists.
      if (first) request({ kind: 'listen', event: name }).catch(() => {});
      return Promise.resolve(() => {
        entries.delete(entry);
      });
    },
    dialog: Object.freeze({
      open(options) {
        return request({ kind: 'dialog', mode: 'open', options: options ?? null });
      },
      save(options) {
        return request({ kind: 'dialog', mode: 'save', options: options ?? null });
      },
    }),
    fileUrl(path) {
      // Paths come in the shell's escaped form: a byte that is not UTF-8 as U+0000 and two hex
      // digits. The address carries that byte itself, percent-encoded.
      const text = String(path);
      const escape = /\0([0-9a-fA-F]{2})/g;
      let encoded = '';
      let from = 0;
      for (let m = escape.exec(text); m; m = escape.exec(text)) {
        encoded += encodeURIComponent(text.slice(from, m.index)) + '%' + m[1].toUpperCase();
        from = escape.lastIndex;
      }
      return fileUrlPrefix + encoded + encodeURIComponent(text.slice(from));
    },
  };

  Object.defineProperty(window, 'shell', { value: Object.freeze(shell), enumerable: true });
  Object.defineProperty(window, '__mavrixShellDeliver', { value: deliver });
})();
