// A private session bus for a test: a dbus-daemon of its own (no service files, so nothing on
// it starts by itself), and a helper that starts a program and waits for its ready line.
import { spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { createInterface } from 'node:readline';

const BUS_CONFIG = `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=DIR</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`;

// Starts a program and resolves with it once it has printed a line matching `ready`; its
// further lines go to onLine.
export function startWithLine(program, args, env, ready, onLine = () => {}) {
  const child = spawn(program, args, { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    let started = false;
    lines.on('line', (line) => {
      if (!started && ready.test(line)) {
        started = true;
        resolve({ child, first: line });
      } else if (started) {
        onLine(line);
      }
    });
    child.once('exit', (code) => {
      if (!started) reject(new Error(`${program} ended (${code}) before it was ready`));
    });
  });
}

export async function stopChild(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  child.kill('SIGTERM');
  await new Promise((resolve) => child.once('exit', resolve));
}

// A session bus with its socket in dir; { address, stop() }.
export async function startSessionBus(dir) {
  const config = path.join(dir, 'bus.conf');
  writeFileSync(config, BUS_CONFIG.replace('DIR', dir));
  const bus = await startWithLine('dbus-daemon', ['--config-file', config, '--nofork', '--print-address=1'], {}, /^unix:/);
  return { address: bus.first.trim(), child: bus.child, stop: () => stopChild(bus.child) };
}
