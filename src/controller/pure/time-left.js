// Time told to the user: the estimate before the start (from the engine's estimate_time
// answer) and the time left while a conversion runs (from its progress events). No page state.

import { isFiniteNumber } from "./values.js";

// The time left is shown once the run has gone on this far and this long from its first
// progress event: earlier the pace still includes the encoder's start.
export const TIME_LEFT_MIN_PERCENT = 3;
export const TIME_LEFT_MIN_ELAPSED_MS = 3000;
// How quickly the pace follows a change (ms): a burst or a pause of a second or two moves it
// little, a scene that stays harder for a minute moves it all the way.
const PACE_TIME_CONSTANT_MS = 15000;

// "1 h 5 min", "2 h", "7 min" (at least 1), rounded (or cut, for a least time).
function hoursMinutes(seconds, round = Math.round) {
  const minutes = Math.max(1, round(seconds / 60));
  if (minutes < 60) return `${minutes} min`;
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return rest === 0 ? `${hours} h` : `${hours} h ${rest} min`;
}

// The form's line before the start, from the answer of estimate_time; null when the answer
// tells no time.
export function estimateLineText(answer) {
  const seconds = answer?.seconds;
  if (isFiniteNumber(seconds) && seconds >= 0) {
    if (seconds < 60) return "Tempo stimato: < 1 min";
    return `Tempo stimato: ~${hoursMinutes(seconds)}`;
  }
  if (answer?.basis === "slow") {
    // The trial saw no frame come out: at most the least it will take can be told.
    const least = answer.at_least_seconds;
    if (isFiniteNumber(least) && least >= 60) return `Tempo stimato: oltre ${hoursMinutes(least, Math.floor)} (codifica lenta)`;
    return "Tempo stimato: molto lungo (codifica lenta)";
  }
  return null;
}

// The time left as the progress card and the status line say it.
export function timeLeftText(seconds) {
  if (!isFiniteNumber(seconds) || seconds < 0) return "";
  if (seconds < 60) return "meno di 1 min rimanente";
  return `circa ${hoursMinutes(seconds)} rimanenti`;
}

// One progress event into the running reckoning. previous: the state this function returned
// last (null at a run's start). Yields { state, seconds }: seconds null while nothing
// meaningful can be told (too early, no percentage, done). The pace is the percent per
// millisecond: the average since the first event for the first seconds, then smoothed
// exponentially over the events; a percentage that goes back starts the reckoning again.
export function nextTimeLeft(previous, percent, nowMs) {
  if (!isFiniteNumber(percent) || !isFiniteNumber(nowMs)) return { state: previous, seconds: null };
  // Nothing done yet (a run's start, or no duration to make a percentage of): the reckoning
  // begins with the first event that shows progress, after the pre-flight and ffmpeg's start.
  if (percent <= 0) return { state: null, seconds: null };
  if (previous === null || previous === undefined || percent < previous.lastPercent) {
    return { state: { firstMs: nowMs, firstPercent: percent, lastMs: nowMs, lastPercent: percent, pace: null }, seconds: null };
  }
  const state = { ...previous };
  const step = nowMs - state.lastMs;
  if (step > 0) {
    const sinceFirst = nowMs - state.firstMs;
    // Until the time left may be shown, the average since the first event: one early burst
    // would otherwise weigh on the smoothed pace for long.
    if (state.pace === null || sinceFirst < TIME_LEFT_MIN_ELAPSED_MS) {
      state.pace = (percent - state.firstPercent) / sinceFirst;
    } else {
      const instant = (percent - state.lastPercent) / step;
      const weight = 1 - Math.exp(-step / PACE_TIME_CONSTANT_MS);
      state.pace += weight * (instant - state.pace);
    }
    state.lastMs = nowMs;
    state.lastPercent = percent;
  }
  const meaningful =
    percent >= TIME_LEFT_MIN_PERCENT && percent < 100 && nowMs - state.firstMs >= TIME_LEFT_MIN_ELAPSED_MS && state.pace > 0;
  return { state, seconds: meaningful ? (100 - percent) / state.pace / 1000 : null };
}
