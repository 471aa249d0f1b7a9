// SPDX-License-Identifier: Apache-2.0
// Tells the fixture server what this page sees: every paste (its types, image
// sizes, text and target element), every key pressed, and where focus is once
// the page is ready.
(() => {
  let sequence = 0;
  let keys = 0;
  const describe = (element) => element && element.nodeType === 1 ? {
    tag: element.tagName.toLowerCase(),
    id: element.id || "",
    class: typeof element.className === "string" ? element.className : "",
    label: element.getAttribute("aria-label") || "",
  } : null;
  const send = (record) => fetch("/record", {
    method: "POST",
    keepalive: true,
    body: JSON.stringify(Object.assign({page: location.href}, record)),
  });
  const pixelSize = (file) =>
    createImageBitmap(file).then((bitmap) => [bitmap.width, bitmap.height], () => null);

  // Like the real composers, pasted images become attachments shown above the message box.
  const attach = (composer, files) => {
    let tray = document.getElementById("e2e-attachments");
    if (!tray) {
      tray = document.createElement("div");
      tray.id = "e2e-attachments";
      composer.parentNode.insertBefore(tray, composer);
    }
    for (const file of files) {
      const image = document.createElement("img");
      image.src = URL.createObjectURL(file);
      image.style.cssText = "max-height:140px;margin:4px;border:1px solid #999";
      tray.appendChild(image);
    }
  };

  document.addEventListener("paste", (event) => {
    const at = Date.now();
    const seq = ++sequence;
    // clipboardData is readable only while the event is dispatched.
    const data = event.clipboardData;
    const types = Array.from(data.types);
    const text = data.getData("text/plain");
    const files = Array.from(data.items).filter((item) => item.kind === "file").map((item) => item.getAsFile());
    // The editable element itself, not the paragraph inside it that holds the caret.
    const editable = event.target.closest("[contenteditable=true], textarea, input");
    const target = describe(editable || event.target);
    if (editable && editable.tagName !== "INPUT" && files.length) {
      event.preventDefault();
      attach(editable, files);
    }
    Promise.all(files.map((file) => pixelSize(file).then((size) => ({type: file.type, bytes: file.size, size}))))
      .then((images) => send({kind: "paste", seq, at, types, text, images, target}));
  }, true);
  // Numbered here: the requests that report them may arrive out of order.
  document.addEventListener("keydown", (event) => {
    send({kind: "keydown", seq: ++keys, key: event.key, ctrl: event.ctrlKey, at: Date.now()});
  }, true);
  window.addEventListener("load", () => send({kind: "ready", active: describe(document.activeElement)}));
})();
