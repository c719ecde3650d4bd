// Sentences of the authentication area.
export const AUTH_FALLBACK = 'The authentication service is unavailable.';
export const AUTH_REQUIRED = 'Authentication is required.';
export const INVALID_ANSWER = 'The authentication service returned an invalid response.';
