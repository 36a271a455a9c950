// Build-time settings of the page. Their values come from the
// build's environment (QUORVI_SERVICE_URL, QUORVI_APP_ID, set by CMake) and are
// replaced at compile time by vite.config.js's `define`; there is no default
// here on purpose.

/** Note service base URL: an origin without a trailing slash. */
export const SERVICE_URL = __QUORVI_SERVICE_URL__

/** Application id: five decimal digits, as text ("X-Auth-AppId"). */
export const APP_ID = __QUORVI_APP_ID__
