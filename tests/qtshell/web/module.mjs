// Loaded as a module script: the scheme must serve modules with CORS.
export const answer = 42;
window.moduleLoaded = true;
