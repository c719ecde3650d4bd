// Sentences of the authentication area.
export const AUTH_FALLBACK = 'The authentication service is unavailable.';
export const AUTH_REQUIRED = 'Authentication is required.';
/** Shown on the sign-in screen when the service ended the session the page was using. */
export const SESSION_ENDED = 'Your session was ended by the service. Sign in again to continue.';
export const INVALID_ANSWER = 'The authentication service returned an invalid response.';
