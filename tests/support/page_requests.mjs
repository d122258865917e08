// Requests and queue items as the page sends and receives them, for the page tests: one
// place for the thirteen members, each test naming only what it changes.

// The request the form sends as loaded, for /media/in.mp4 saved as /out/result.mkv.
export const FORM_REQUEST = Object.freeze({
  input_path: "/media/in.mp4",
  output_path: "/out/result.mkv",
  container: "mp4",
  hw: "auto",
  vcodec: "h264",
  acodec: "copy",
  video_bitrate_kbps: 2500,
  audio_bitrate_kbps: null,
  rate_control: "vbr",
  pass_count: 1,
  framerate: null,
  trim_start_seconds: null,
  trim_end_seconds: null,
});

export function formRequest(overrides = {}) {
  return { ...FORM_REQUEST, ...overrides };
}

// A queue item as the native side sends it: the form's request for /media/<id>.mp4 saved as
// /out/<id>.mkv, with the request's overrides; extra adds members of the item (elsewhere, host…).
export function queueItem(id, state = "waiting", { request = {}, error = null, ...extra } = {}) {
  return {
    id,
    request: formRequest({ input_path: `/media/${id}.mp4`, output_path: `/out/${id}.mkv`, ...request }),
    state,
    error,
    ...extra,
  };
}
