// Looking up the page's fixed elements.

// A missing element is a programming error: it stops the handler that asked.
export function $(selector) {
  const element = document.querySelector(selector);
  if (!element) {
    throw new Error(`Elemento non trovato: ${selector}`);
  }
  return element;
}
