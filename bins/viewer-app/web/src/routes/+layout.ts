// The page runs only inside the web view: no server rendering, no prerendered
// pages; the static adapter's fallback document boots every route.
export const ssr = false;
export const prerender = false;
