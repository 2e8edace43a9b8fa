// What must hold after a run, whatever the network did to it, judged only from what the
// administrator reads and what the appliance saw: nothing carried out twice, nothing
// unannounced, the console telling what happened, an exit status that means what it says, and
// an end in time.

import {leaksToken, USERS_PATH} from '../mock/index.mjs';
import {HANDSHAKE_LIMIT_MS} from './draw.mjs';

export const ANNOUNCE = 'Deleting user: ';
const REFUSAL = /^(client do: |not deleted: )/;

// The text of a failure line after its request, numbers as N: the kind of a failure.
function failureKind(line) {
  return line.replace(/^(Get|Delete) "[^"]*": /, '$1: ').replace(/\d+/g, 'N');
}

const printable = (text) => text.length > 0 && !/[\x00-\x1f\x7f]/.test(text);

// run: as drawn; result: runTool's; killed: the run outlived `boundMs` and was killed;
// app: the mock appliance after the run, each request with `announcedBefore` (the
// announcements out by the time it arrived, in a run whose output is read all along);
// relayLog: the relay's; host: the address the tool was given; token: the one it was given.
// Returns {outcome, violations, clean (nothing lost, no close by the appliance), lossless
// (nothing lost by the relay)}.
export function judge({run, result, killed, boundMs, app, relayLog, host, token}) {
  const violations = [];
  const fail = (text) => violations.push(text);
  const doomedIndex = new Map(run.doomed.map((u, i) => [USERS_PATH + u._ref, i]));
  const urlOf = (path) => `https://${host}:4444${path}`;

  // Exit status and standard error.
  if (killed) fail(`still running after ${boundMs} ms (the bound its faults allow): killed`);
  else if (result.signal) fail(`ended by ${result.signal}`);
  else if (result.status !== 0 && result.status !== 1) fail(`exit status ${result.status}`);
  if (result.stderr !== '') fail(`standard error: ${JSON.stringify(result.stderr.slice(0, 400))}`);
  if (leaksToken(result, token)) fail('the token appears in the output');

  // Standard output: the doomed users announced in order, each maybe followed by its
  // refusal, then `ended !` or one failure line (for the request just announced).
  const lines = result.stdout.split('\n');
  const unterminated = lines.pop();
  if (unterminated !== '' && !killed) {
    fail(`output ends inside a line: ${JSON.stringify(unterminated.slice(0, 200))}`);
  }
  const announced = [];
  const refused = new Set();
  let failure;
  let ended = false;
  for (const [i, line] of lines.entries()) {
    const previous = lines[i - 1];
    if (ended || failure !== undefined) {
      fail(`a line after the last: ${JSON.stringify(line.slice(0, 200))}`);
      break;
    }
    if (line.startsWith(ANNOUNCE)) {
      const due = run.doomed[announced.length];
      if (line.slice(ANNOUNCE.length) !== due?.name) {
        fail(`announced ${JSON.stringify(line.slice(ANNOUNCE.length, 200))} where ` +
          `${due ? JSON.stringify(due.name.slice(0, 200)) : 'no one'} was due`);
        break;
      }
      announced.push(due);
    } else if (line === 'ended !') {
      ended = true;
    } else if (REFUSAL.test(line) && previous?.startsWith(ANNOUNCE) && printable(line)) {
      refused.add(announced.at(-1)._ref);
    } else {
      failure = line;
    }
  }
  const last = announced.at(-1);
  if (failure !== undefined) {
    const expected = announced.length === 0 ? `Get "${urlOf(USERS_PATH)}": `
      : `Delete "${urlOf(USERS_PATH + last._ref)}": `;
    const cause = failure.startsWith(expected) ? failure.slice(expected.length) : '';
    const afterAnnouncement = announced.length === 0 || lines.at(-2)?.startsWith(ANNOUNCE);
    if (!printable(cause) || !afterAnnouncement) {
      fail(`not a failure line for the request under way (${expected}...): ` +
        JSON.stringify(failure.slice(0, 300)));
    }
  }
  if (!killed && result.status === 0 &&
      (!ended || refused.size > 0 || announced.length !== run.doomed.length)) {
    fail('exit status zero for a run that is not complete (every doomed user announced, ' +
      'none refused, `ended !` last)');
  }
  if (!killed && result.status === 1 && !(failure !== undefined ||
      (ended && refused.size > 0))) {
    fail('exit 1 with neither a failure line last nor a refusal before `ended !`');
  }
  if (ended && announced.length !== run.doomed.length) {
    fail(`\`ended !\` after ${announced.length} of ${run.doomed.length} doomed users`);
  }

  // The appliance's side: each DELETE for a doomed user, once, in order, announced before it
  // arrived and not after the tool had gone on to the next user.
  const seen = new Map();
  let previousIndex = -1;
  for (const request of app.requests.filter((r) => r.method === 'DELETE')) {
    const index = doomedIndex.get(request.path);
    if (index === undefined) {
      fail(`the appliance received a DELETE it should never get: ${request.path}`);
      continue;
    }
    const name = JSON.stringify(run.doomed[index].name.slice(0, 40));
    seen.set(index, (seen.get(index) ?? 0) + 1);
    if (seen.get(index) === 2) fail(`the DELETE of ${name} reached the appliance twice or more`);
    if (index < previousIndex) fail(`the DELETE of ${name} arrived out of order`);
    previousIndex = Math.max(previousIndex, index);
    if (index >= announced.length) {
      fail(`the DELETE of ${name} reached the appliance, never announced`);
    } else if (run.pauseOutputMs === undefined && request.announcedBefore !== undefined) {
      // Unread output cannot be timed: only a run whose output is read all along is.
      if (request.announcedBefore <= index) {
        fail(`the DELETE of ${name} arrived before its line was out`);
      } else if (request.announcedBefore > index + 1) {
        fail(`the DELETE of ${name} arrived after the tool had announced the next user`);
      }
    }
  }

  // What the appliance is left with matches what the console says: the users announced and
  // neither refused nor failed are gone, the refused ones and everyone else are still there.
  // Only the last announced user's fate is open, when its request failed or the run was cut.
  const remaining = new Set(app.users.map((u) => u._ref));
  const open = (failure !== undefined || killed) ? last?._ref : undefined;
  for (const user of run.users) {
    const name = JSON.stringify(user.name.slice(0, 40));
    const gone = !remaining.has(user._ref);
    if (user._ref === open) continue;
    const announcedUser = announced.includes(user);
    if (!announcedUser && gone) fail(`${name} (${user._ref}) is gone, never announced`);
    if (announcedUser && refused.has(user._ref) && gone) {
      fail(`${name} is gone though the tool reported it not deleted`);
    }
    if (announcedUser && !refused.has(user._ref) && !gone) {
      fail(`${name} is still on the appliance though the tool went on as if deleted`);
    }
  }

  // A run whose faults lose nothing (none fired, or holds within the handshake limit) and
  // whose appliance keeps its connections must complete.
  const lossy = relayLog.some((c) => c.fired &&
    (c.plan.fault !== 'hold' || c.plan.ms >= HANDSHAKE_LIMIT_MS));
  const clean = !lossy && Object.keys(run.closes).length === 0;
  if (clean && !killed && result.status !== 0) {
    fail('a run with nothing lost on the way and no close by the appliance did not complete');
  }

  let outcome;
  if (killed) outcome = 'killed: no end in time';
  else if (result.signal) outcome = `signal ${result.signal}`;
  else if (result.status === 0) outcome = 'exit 0';
  else if (failure !== undefined) outcome = `exit ${result.status}: ${failureKind(failure)}`;
  else if (ended && refused.size > 0) outcome = `exit ${result.status}: refusals, then ended !`;
  else outcome = `exit ${result.status}`;
  return {outcome, violations, clean, lossless: !lossy};
}
