// Marks the page as started once this module has run, so tests know the assets loaded.
document.getElementById('status').textContent = 'module loaded';
window.shellTestPageLoaded = true;
