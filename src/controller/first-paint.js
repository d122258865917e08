// The moment the page has been drawn once: after its load event, the next frame and the paint
// that follows it. Work the first paint does not need waits for it. A page that draws no
// frames (a window that is not shown) goes on after a short while all the same.

const UNDRAWN_WAIT_MS = 250;

export function afterFirstPaint() {
  return new Promise((resolve) => {
    const afterNextFrame = () => {
      const timer = setTimeout(resolve, UNDRAWN_WAIT_MS);
      requestAnimationFrame(() =>
        setTimeout(() => {
          clearTimeout(timer);
          resolve();
        }, 0),
      );
    };
    if (document.readyState === "complete") afterNextFrame();
    else window.addEventListener("load", afterNextFrame, { once: true });
  });
}
