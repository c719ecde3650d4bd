import { describe, expect, it } from 'vitest';
import {
  EMPTY_PANEL_TITLE,
  EMPTY_WORKSPACE_NAME,
  PANEL_TITLE_TOO_LONG,
  checkPanelTitleEntry,
  checkWorkspaceEntry,
  describedBy,
  shownError,
  stripWorkspaceExtension,
} from './dialogEntry';
import { utf8Length } from '../model/names';

describe('workspace name entry', () => {
  it.each([
    ['Notes.QXW', 'Notes'],
    ['notes.QXW.qxw', 'notes'],
    ['notes.qXw.Qxw.qxw', 'notes'],
    ['.qxw', ''],
    ['notes.qxw ', 'notes.qxw '],
    ['notes.qxwx', 'notes.qxwx'],
    ['qxw', 'qxw'],
    ['my.qxw.notes', 'my.qxw.notes'],
    ['notes', 'notes'],
  ])('strips %j to %j', (entry, expected) => {
    expect(stripWorkspaceExtension(entry)).toBe(expected);
  });

  it.each([
    ['', { ok: false, error: EMPTY_WORKSPACE_NAME }],
    ['  \t ', { ok: false, error: EMPTY_WORKSPACE_NAME }],
    ['  Field notes  ', { ok: true, value: 'Field notes' }],
    // Workspace names carry no byte rule of their own: the store applies its rules afterwards.
    ['界'.repeat(100), { ok: true, value: '界'.repeat(100) }],
  ])('checks %j', (entry, expected) => {
    expect(checkWorkspaceEntry(entry)).toEqual(expected);
  });
});

describe('panel title entry', () => {
  it.each([
    ['', { ok: false, error: EMPTY_PANEL_TITLE }],
    ['   ', { ok: false, error: EMPTY_PANEL_TITLE }],
    [' Ideas ', { ok: true, value: 'Ideas' }],
    ['a'.repeat(200), { ok: true, value: 'a'.repeat(200) }],
    ['a'.repeat(201), { ok: false, error: PANEL_TITLE_TOO_LONG }],
    // 66 three-byte characters are 198 bytes, 67 are 201.
    ['界'.repeat(66), { ok: true, value: '界'.repeat(66) }],
    ['界'.repeat(67), { ok: false, error: PANEL_TITLE_TOO_LONG }],
    // Surrounding blanks are not counted; a four-byte emoji counts four.
    [`  ${'😀'.repeat(50)}  `, { ok: true, value: '😀'.repeat(50) }],
    ['😀'.repeat(50) + 'a', { ok: false, error: PANEL_TITLE_TOO_LONG }],
  ])('checks an entry of %# ', (entry, expected) => {
    expect(checkPanelTitleEntry(entry)).toEqual(expected);
  });

  it('counts UTF-8 bytes', () => {
    expect([utf8Length(''), utf8Length('a'), utf8Length('é'), utf8Length('界'), utf8Length('😀')]).toEqual([0, 1, 2, 3, 4]);
  });
});

describe('shown error', () => {
  it.each([
    { own: null, given: null, hidden: false, shown: null },
    { own: null, given: 'Store refused.', hidden: false, shown: { text: 'Store refused.', source: 'given' } },
    { own: null, given: 'Store refused.', hidden: true, shown: null },
    { own: 'Enter a panel title.', given: 'Store refused.', hidden: false, shown: { text: 'Enter a panel title.', source: 'own' } },
    { own: 'Enter a panel title.', given: null, hidden: true, shown: { text: 'Enter a panel title.', source: 'own' } },
  ])('own $own, given $given, hidden $hidden', ({ own, given, hidden, shown }) => {
    expect(shownError(own, given, hidden)).toEqual(shown);
  });

  it('describes the field by its help line and the shown error', () => {
    expect(describedBy('panel-title-help', null)).toBe('panel-title-help');
    expect(describedBy('panel-title-help', 'panel-create-error')).toBe('panel-title-help panel-create-error');
  });
});
