// The text field mounted in a DOM: the label names the input, attributes reach it, the value binds
// both ways, and hint and error read as text.
import { afterEach, describe, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import TextField from './TextField.svelte';

let mounted: Record<string, unknown> | null = null;
afterEach(() => {
  if (mounted) unmount(mounted);
  mounted = null;
  document.body.innerHTML = '';
});

function setup(props: Record<string, unknown>) {
  const target = document.createElement('div');
  document.body.append(target);
  // Given as is, so that accessors of a bound value stay accessors.
  if (!('label' in props)) props.label = 'Username';
  const field = mount(TextField, { target, props: props as never });
  mounted = field;
  flushSync();
  return { target, field, input: target.querySelector('input, textarea') as HTMLInputElement | HTMLTextAreaElement };
}

describe('TextField', () => {
  it('labels its input and hands the other attributes to it', () => {
    const { target, input } = setup({ name: 'username', maxlength: 32, placeholder: 'your_name', disabled: true, type: 'text' });
    expect(target.querySelector('label')!.contains(input)).toBe(true);
    expect(target.querySelector('label > span')!.textContent).toBe('Username');
    expect(input.tagName).toBe('INPUT');
    expect([input.getAttribute('name'), input.getAttribute('maxlength'), input.getAttribute('placeholder'), (input as HTMLInputElement).disabled]).toEqual([
      'username',
      '32',
      'your_name',
      true,
    ]);
  });

  it.each([
    { name: 'neither', props: {}, invalid: 'false', alert: null },
    { name: 'a form-wide error', props: { invalid: true }, invalid: 'true', alert: null },
    { name: 'its own error', props: { error: 'Choose another name.' }, invalid: 'true', alert: 'Choose another name.' },
    { name: 'markup in an error', props: { error: '<b>bold</b>' }, invalid: 'true', alert: '<b>bold</b>' },
  ])('marks the input invalid with $name', ({ props, invalid, alert }) => {
    const { target, input } = setup(props);
    expect(input.getAttribute('aria-invalid')).toBe(invalid);
    expect(target.querySelector('[role="alert"]')?.textContent ?? null).toBe(alert);
    expect(target.querySelector('b')).toBeNull();
  });

  it('draws a text area with its rows and hint, and its value follows typing', () => {
    let value = '';
    const { target, input } = setup({
      rows: 3,
      hint: 'Eight groups.',
      get value() {
        return value;
      },
      set value(next: string) {
        value = next;
      },
    });
    expect(input.tagName).toBe('TEXTAREA');
    expect(input.getAttribute('rows')).toBe('3');
    expect(target.querySelector('.text-field-hint')!.textContent).toBe('Eight groups.');
    input.value = 'abcd1234';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    expect(value).toBe('abcd1234');
  });

  it('focuses its input on request', () => {
    const { field, input } = setup({});
    (field as unknown as { focus(): void }).focus();
    expect(document.activeElement).toBe(input);
  });
});
