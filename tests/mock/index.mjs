// The mock appliance and its companions, for the end-to-end tests, the demo and the benchmark.
export {makeCertificates} from './certs.mjs';
export {
  startAppliance, makeUser, serverMessage, headerValues, pump, USERS_PATH,
} from './appliance.mjs';
export {startStall} from './stall.mjs';
export {startProxy} from './proxy.mjs';
export {leaksToken, runTool, toolEnvironment, toolPath} from './run.mjs';
export {startCutter} from './cutter.mjs';
export {PASS, startRelay} from './relay.mjs';
export {frame, goaway} from './wire.mjs';
export {startTinyproxy} from './tinyproxy.mjs';
