#!/usr/bin/env node
// Page tests wait for the page, never for the clock. This check fails when a
// file under tests/pages
//   - asserts on a value read once: an `await` inside `expect(...)` (write
//     `await expect(locator).toHaveText(…)`, `toHaveCount`, `toHaveValue`, … or
//     `await expect.poll(() => …)` for state outside the DOM). Awaiting a wait
//     (`waitFor…`) or an action whose answer is the result (`emit`, `release`)
//     is fine;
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

function check(file) {
  const source = ts.createSourceFile(file, readFileSync(file, 'utf8'), ts.ScriptTarget.Latest, true);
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
          const name = ts.isCallExpression(inner) ? calleeName(inner) : null;
          if (name === null || !ANSWERS.test(name)) {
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
