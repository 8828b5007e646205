// Addresses fixed when the page is built. The conductor origin is the one the
// core uses as its compile-time default; the build passes it in as
// VITE_RUREVARAV_ORIGIN (the fallback serves builds made outside CMake).

const DEFAULT_ORIGIN = 'https://rurevarav.kestrova.com';

/** The conductor's HTTPS origin: scheme and host, no trailing "/". */
// `?.`: the page tests read this module in Node, where there is no Vite env.
export const rurevaravOrigin: string = (import.meta.env?.VITE_RUREVARAV_ORIGIN || DEFAULT_ORIGIN).replace(/\/+$/, '');

/** The origin without its scheme, as the sign-in page shows it. */
export const rurevaravHost: string = rurevaravOrigin.replace(/^https?:\/\//, '');

export const termsUrl = 'https://kestrova.com/terms';
export const privacyUrl = 'https://kestrova.com/privacy';
