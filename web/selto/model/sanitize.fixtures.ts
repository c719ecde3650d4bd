// Sanitiser cases shared by the happy-dom unit test and the Chromium browser test. `chromium`
// holds the browser's form where its style system writes a colour differently; `happyDom` marks
// where happy-dom's simpler HTML parser builds another tree from the same input.

export interface SanitizeFixture {
  name: string;
  input: string;
  expected: string;
  chromium?: string;
  happyDom?: string;
}

export const SANITIZE_FIXTURES: SanitizeFixture[] = [
  {
    name: 'FONT becomes a coloured SPAN; SCRIPT leaves bare text; IMG goes',
    input: '<font color="red">a</font><script>b</script><img src="x" onerror="alert(1)">',
    expected: '<span style="color: red;">a</span>b',
  },
  {
    name: 'a P keeps only its text colour',
    input: '<p style="color: #ff0000; font-weight: bold" class="x">c</p>',
    expected: '<p style="color: #ff0000;">c</p>',
    chromium: '<p style="color: rgb(255, 0, 0);">c</p>',
  },
  {
    name: 'text and background colour both kept, every other attribute removed',
    input: '<span id="s" onclick="x()" style="background-color: blue; color: red; position: fixed">t</span>',
    expected: '<span style="color: red; background-color: blue;">t</span>',
  },
  {
    name: 'a FONT colour the style system refuses leaves no colour',
    input: '<font color="notacolour" face="x">z</font>',
    expected: '<span>z</span>',
  },
  {
    name: 'disallowed containers are unwrapped, their text kept',
    input: '<a href="javascript:alert(1)">link</a> <h1>head</h1><ul><li>one</li></ul>',
    expected: 'link headone',
  },
  {
    name: 'allowed tags survive bare',
    input: '<b>b</b><strong>s</strong><i>i</i><em>e</em><u>u</u><s>x</s><strike>k</strike><br><div>d</div><p>p</p>',
    expected: '<b>b</b><strong>s</strong><i>i</i><em>e</em><u>u</u><s>x</s><strike>k</strike><br><div>d</div><p>p</p>',
  },
  {
    name: 'a stray closing DIV does not cut the text short',
    input: 'a</div><b>after</b>',
    expected: 'a<b>after</b>',
  },
  {
    name: 'markup inside raw-text elements stays text',
    input: '<style>p{}</style><textarea><b>t</b></textarea><title>&lt;i&gt;</title>',
    expected: 'p{}&lt;b&gt;t&lt;/b&gt;&lt;i&gt;',
    happyDom: 'p{}<b>t</b>&lt;i&gt;',
  },
  {
    name: 'event handlers on allowed tags are removed',
    input: '<div onmouseover="steal()" style="color: red" data-x="1">d</div>',
    expected: '<div style="color: red;">d</div>',
  },
  {
    name: 'entities and non-breaking spaces round-trip',
    input: 'a &amp; b &lt; c&nbsp;d',
    expected: 'a &amp; b &lt; c&nbsp;d',
  },
  {
    name: 'an SVG with a script is dropped to its text',
    input: '<svg><script>alert(1)</script><text>t</text></svg>',
    expected: 'alert(1)t',
    happyDom: '',
  },
  {
    name: 'nested FONT elements become nested SPANs',
    input: '<font color="blue"><font color="red">r</font>b</font>',
    expected: '<span style="color: blue;"><span style="color: red;">r</span>b</span>',
  },
  {
    name: 'empty input gives empty output',
    input: '',
    expected: '',
  },
];

/** Inputs whose output is not fixed here but must be stable under a second sanitising. */
export const IDEMPOTENCE_INPUTS: string[] = [
  ...SANITIZE_FIXTURES.map((fixture) => fixture.input),
  '<p>a<object><div>block in paragraph</div></object>b</p>',
  '<p><table><tr><td><p>cell</p></td></tr></table></p>',
  '<b><p>x</p></b><p><b>y</p>z</b>',
  '<div><frameset><p>f</p></frameset></div>',
  '<template><script>alert(1)</script></template>kept',
  `${'<b>'.repeat(50)}${'&amp;x'.repeat(8000)}`,
  `<span style="color: red">${'<'.repeat(9000)}</span>`,
  `${'é'.repeat(31995)}<b>boundary</b>`,
  '<!-- note --><p>after a comment</p>',
];
