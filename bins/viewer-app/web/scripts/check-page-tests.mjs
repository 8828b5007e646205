#!/usr/bin/env node
// Page tests wait for the page, never for the clock. This check fails when a
// file under tests/pages
//   - asserts on page state read once: `expect(await …)` where the awaited call
//     reads the page or the fake core (`count`, `textContent`, `evaluate`,
//     `calls`, … or a helper in the same file that does, or a call given the
//     `page` or `core`). Write `await expect(locator).toHaveText(…)`,
//     `toHaveCount`, `toHaveValue`, … or `await expect.poll(() => …)` for state
//     outside the DOM. Awaiting a wait (`waitFor…`) or an action whose answer is
//     the result (`emit`, `release`) is fine, as is anything that does not
//     touch the page (a request of its own to a fake);
//   - awaits a one-shot read of an element (`textContent`, `inputValue`,
//     `getAttribute`, `isDisabled`, …) outside `expect.poll`;
//   - sleeps: `waitForTimeout` or `setTimeout` (timers in page tests go
//     through `page.clock`).
// Usage: node scripts/check-page-tests.mjs [file-or-dir …] (default tests/pages).
import { readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import ts from 'typescript';

const web = path.resolve(import.meta.dirname, '..');

/** Calls whose awaited answer may be asserted: waits, and actions that answer with their result. */
const ANSWERS = /^(waitFor\w*|emit|release)$/;
/** Element reads that see the page at one moment. */
const READS = new Set([
  'textContent', 'innerText', 'innerHTML', 'inputValue', 'getAttribute', 'allTextContents', 'allInnerTexts',
  'isChecked', 'isDisabled', 'isEditable', 'isEnabled', 'isHidden', 'isVisible'
]);
/** Calls that read the page or the fake core as they are at one moment. */
const PAGE_READS = new Set([...READS, 'count', 'boundingBox', 'evaluate', 'evaluateAll', 'calls', 'listenerCount', 'violations', 'title', 'url', 'content']);
/** Names the tests give the page and the fake core. */
const PAGE_HANDLES = new Set(['page', 'core']);
const SLEEPS = new Set(['waitForTimeout', 'setTimeout']);

function files(target) {
  if (statSync(target).isDirectory()) return readdirSync(target).flatMap((name) => files(path.join(target, name)));
  return /\.[cm]?[jt]s$/.test(target) ? [target] : [];
}

const unwrap = (node) => {
  while (ts.isParenthesizedExpression(node) || ts.isNonNullExpression(node) || ts.isAsExpression(node)) node = node.expression;
  return node;
};
const calleeName = (call) => {
  const callee = unwrap(call.expression);
  if (ts.isIdentifier(callee)) return callee.text;
  if (ts.isPropertyAccessExpression(callee)) return callee.name.text;
  return null;
};
/** `expect(…)` or `expect.soft(…)`, the assertions that take a value as it is now. */
const isValueExpect = (call) => {
  const callee = call.expression;
  if (ts.isIdentifier(callee)) return callee.text === 'expect';
  return ts.isPropertyAccessExpression(callee) && ts.isIdentifier(callee.expression) && callee.expression.text === 'expect' && callee.name.text === 'soft';
};
const isPoll = (call) => {
  const callee = call.expression;
  return ts.isPropertyAccessExpression(callee) && ts.isIdentifier(callee.expression) && callee.expression.text === 'expect' && callee.name.text === 'poll';
};

/** Functions declared in the file by name (`function f` or `const f = (…) => …`). */
function functionsByName(source) {
  const byName = new Map();
  const visit = (node) => {
    if (ts.isFunctionDeclaration(node) && node.name) byName.set(node.name.text, node);
    if (ts.isVariableDeclaration(node) && ts.isIdentifier(node.name) && node.initializer && ts.isFunctionLike(unwrap(node.initializer))) {
      byName.set(node.name.text, unwrap(node.initializer));
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return byName;
}

const isPageHandle = (node) => {
  node = unwrap(node);
  return (ts.isIdentifier(node) && PAGE_HANDLES.has(node.text)) || (ts.isPropertyAccessExpression(node) && PAGE_HANDLES.has(node.name.text));
};

function check(file) {
  const source = ts.createSourceFile(file, readFileSync(file, 'utf8'), ts.ScriptTarget.Latest, true);
  const functions = functionsByName(source);
  /** Whether the code reads the page: a page read, or a call of a function of this file that makes one. */
  const readsPage = (node, seen) => {
    let found = false;
    const visit = (child) => {
      if (found) return;
      if (ts.isCallExpression(child)) {
        const name = calleeName(child);
        if (name !== null && PAGE_READS.has(name)) found = true;
        else if (name !== null && ts.isIdentifier(unwrap(child.expression)) && functions.has(name) && !seen.has(name)) {
          seen.add(name);
          found = readsPage(functions.get(name), seen);
        }
      }
      ts.forEachChild(child, visit);
    };
    visit(node);
    return found;
  };
  /** Whether awaiting this call inside expect reads the page once. */
  const oneShot = (call) => {
    const name = calleeName(call);
    if (name !== null && ANSWERS.test(name)) return false;
    return readsPage(call, new Set()) || call.arguments.some(isPageHandle);
  };
  const found = [];
  const seen = new Set();
  const report = (node, text) => {
    if (seen.has(node)) return;
    seen.add(node);
    const { line } = source.getLineAndCharacterOfPosition(node.getStart(source));
    found.push(`${path.relative(process.cwd(), file)}:${line + 1}: ${text}`);
  };
  /** Awaits inside an `expect(…)` argument, not inside functions defined there. */
  const awaitsIn = (node, out) => {
    if (ts.isAwaitExpression(node)) out.push(node);
    if (ts.isFunctionLike(node)) return out;
    ts.forEachChild(node, (child) => void awaitsIn(child, out));
    return out;
  };
  const visit = (node, inPoll) => {
    if (ts.isCallExpression(node)) {
      if (isValueExpect(node)) {
        for (const awaited of node.arguments.flatMap((arg) => awaitsIn(arg, []))) {
          const inner = unwrap(awaited.expression);
          if (!ts.isCallExpression(inner) || oneShot(inner)) {
            report(awaited, `one-shot read inside expect: ${awaited.expression.getText(source)}`);
          }
        }
      }
      const name = calleeName(node);
      if (name !== null && SLEEPS.has(name)) report(node, `fixed sleep: ${name}`);
      if (isPoll(node)) {
        node.arguments.forEach((arg) => visit(arg, true));
        visit(node.expression, inPoll);
        return;
      }
    }
    if (ts.isAwaitExpression(node) && !inPoll) {
      const inner = unwrap(node.expression);
      const name = ts.isCallExpression(inner) ? calleeName(inner) : null;
      if (name !== null && READS.has(name)) report(node, `one-shot read of the page: ${node.expression.getText(source)}`);
    }
    // Code in strings run in the page (addInitScript, evaluate) is checked as written.
    if ((ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) && /\b(setTimeout|waitForTimeout)\s*\(/.test(node.text)) {
      report(node, 'fixed sleep in page code');
    }
    ts.forEachChild(node, (child) => visit(child, inPoll));
  };
  visit(source, false);
  return found;
}

const targets = process.argv.length > 2 ? process.argv.slice(2) : [path.join(web, 'tests/pages')];
const problems = targets.flatMap(files).flatMap(check);
if (problems.length > 0) {
  console.error(problems.join('\n'));
  console.error(
    `\n${problems.length} place(s) in the page tests read the page once or sleep. Wait for the page instead:\n` +
      '  await expect(locator).toHaveText/toHaveCount/toHaveValue/toHaveAttribute/toBeDisabled(…),\n' +
      '  await expect.poll(() => state outside the DOM).toEqual(…), page.clock for timers;\n' +
      '  prove an absence after the positive event that must come first.'
  );
  process.exit(1);
}
