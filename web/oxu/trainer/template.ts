// The editor's quick template: seven blocks separated by "||", the example being the seventh and
// everything after it, so that an example may itself hold "||".
import type { OxuCardInput } from '../state';

export interface EditorFields extends OxuCardInput {
  nounDetails: boolean;
}

export type TemplateResult = { ok: true; fields: EditorFields } | { ok: false; message: string };

const YES = new Set(['1', 'true', 'y', 'yes']);
// The placeholder names the fourth block "noun", so "noun" written there means yes; only a plain
// no turns noun details off when the article or plural blocks hold something.
const NOUN = 'noun';
const NO = new Set(['0', 'false', 'n', 'no']);
const NOTHING = new Set(['-', '_', '', 'mock', 'n/a', 'na', 'none', 'null']);

function optional(block: string): string {
  const text = block.trim();
  return NOTHING.has(text.toLowerCase()) ? '' : text;
}

export function applyTemplate(text: string, themes: readonly string[], current: EditorFields): TemplateResult {
  const blocks = text.split('||');
  if (blocks.length < 7) return { ok: false, message: 'The template needs 7 blocks separated by ||.' };
  const [german, translation, theme, noun, article, plural] = blocks.map((b) => b.trim());
  const example = blocks.slice(6).join('||').trim();
  if (!german || !translation) return { ok: false, message: 'The template needs a German word and translation.' };
  const lowered = theme.toLowerCase();
  const said = noun.toLowerCase();
  const nounDetails = YES.has(said) || said === NOUN || (!NO.has(said) && (optional(article) !== '' || optional(plural) !== ''));
  return {
    ok: true,
    fields: {
      ...current,
      german,
      translation,
      theme: themes.includes(lowered) ? lowered : 'other',
      nounDetails,
      article: nounDetails ? optional(article) : '',
      plural: nounDetails ? optional(plural) : '',
      example,
    },
  };
}

/** What the form submits, or the form's message when German or translation is blank. */
export function editorInput(fields: EditorFields): { ok: true; input: OxuCardInput } | { ok: false; message: string } {
  const german = fields.german.trim();
  const translation = fields.translation.trim();
  if (!german || !translation) return { ok: false, message: 'German and translation are required.' };
  return {
    ok: true,
    input: {
      article: fields.nounDetails ? fields.article.trim() : '',
      example: fields.example.trim(),
      german,
      note: fields.note.trim(),
      plural: fields.nounDetails ? fields.plural.trim() : '',
      theme: fields.theme,
      translation,
    },
  };
}

export function emptyEditorFields(): EditorFields {
  return { article: '', example: '', german: '', note: '', plural: '', theme: 'other', translation: '', nounDetails: false };
}

export function editorFieldsOf(card: OxuCardInput): EditorFields {
  return {
    article: card.article ?? '',
    example: card.example ?? '',
    german: card.german ?? '',
    note: card.note ?? '',
    plural: card.plural ?? '',
    theme: card.theme || 'other',
    translation: card.translation ?? '',
    nounDetails: Boolean(card.article || card.plural),
  };
}
