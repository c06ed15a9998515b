// The answer walked back into Markdown, in the real engine: rendered text and layout are the
// engine's, which is what the walk reads.

#include "engine/engine_fixture.h"

namespace qor::shell::engine {
namespace {

// One row of the walk table. The loop puts `reply` into the reply body that is already on the
// page, and the walk's text must then equal `markdown` to the character, blank lines and the
// missing final newline included.
struct Walk {
  // Printed by both expectations; the rows share one loop, so this is what tells a failing row
  // from the others.
  const char* why;
  const char* reply;     // the markup inside the answer's reply body
  const char* markdown;  // what response() reads
};

// Lines of code keep their spaces the way an editor shows them.
#define PRE_LINE "style='white-space:pre'"

TEST_F(Engine, MarkdownWalkTable) {
  const Walk cases[] = {
      {"heading", "<h2>Title</h2><p>text</p>", "## Title\n\ntext"},
      {"a heading in a list item gets no indent", "<ul><li><p>a</p><h3>Head</h3></li></ul>",
       "- a\n### Head"},
      {"ordered list from its start", "<ol start='4'><li>a</li><li>b</li><li>c</li></ol>",
       "4. a\n5. b\n6. c"},
      {"start 0 counts from 1", "<ol start='0'><li>a</li><li>b</li></ol>", "1. a\n2. b"},
      {"nested list under an ordered item",
       "<ol><li>one<ul><li>x</li><li>y</li></ul></li><li>two</li></ol>",
       "1. one\n   - x\n   - y\n2. two"},
      {"table of roles, cells wrapped",
       "<div role='table'><div role='row'><div role='columnheader'><span>a</span></div>"
       "<div role='columnheader'><span>b</span></div></div><div role='row'><div role='cell'>"
       "<span>1|2</span></div><div role='cell'><span><b>3</b></span></div></div></div>",
       "| a | b |\n| --- | --- |\n| 1\\|2 | **3** |"},
      {"table element, citation buttons left out",
       "<table><tr><th>k</th><th>v</th></tr><tr><td>x<button>1</button></td><td>y</td></tr>"
       "</table>",
       "| k | v |\n| --- | --- |\n| x | y |"},
      {"code span holding a backtick", "<p>use <code>a`b</code> now</p>", "use ``a`b`` now"},
      {"inline marks", "<p><em>e</em>, <del>d</del>, <kbd>K</kbd><br>next</p>",
       "*e*, ~~d~~, `K`\nnext"},
      {"bare address stays bare",
       "<p><a href='https://x.test/'>https://x.test/</a> and <a href='https://y.test/'>why</a></p>",
       "https://x.test/ and [why](https://y.test/)"},
      {"fence longer than the body's backticks",
       "<pre><code class='language-md'>a\n```\nb\n</code></pre>", "````md\na\n```\nb\n````"},
      {"language from the header bar", "<div><div>Python</div><pre>x = 1</pre></div>",
       "Python\n\n```python\nx = 1\n```"},
      {"quote and rule", "<blockquote><p>said</p><p>more</p></blockquote><hr>",
       "> said\n> \n> more\n\n---"},
      {"editor block: badge language, lines by index, non-breaking space",
       "<div class='code'><span id='language-badge-3' aria-label='Plain Text'>Plain Text</span>"
       "<button>Copy</button><div role='textbox' aria-label='Code editor'>"
       "<div data-line-number='1'></div><div data-line-index='1' " PRE_LINE
       ">&nbsp;</div><div data-line-index='0' " PRE_LINE ">  a = 1</div>"
       "<div data-line-index='2' " PRE_LINE ">b</div></div></div>",
       "```text\n  a = 1\n\nb\n```"},
      {"two editors are prose and blocks, not one fence",
       "<p>Intro</p><div class='c'><div role='textbox' aria-label='Code'><div data-line-index='0'>"
       "x</div></div></div><div class='c'><div role='textbox' aria-label='Code'>"
       "<div data-line-index='0'>y</div></div></div>",
       "Intro\n\n```\nx\n```\n\n```\ny\n```"},
      {"an editor beside a sentence is not the whole block",
       "<div><p>Here is the change you asked for.</p><div role='textbox' aria-label='Code'>"
       "<div data-line-index='0'>z</div></div></div>",
       "Here is the change you asked for.\n\n```\nz\n```"},
      {"gutter with a label and an empty line",
       "<div><div>Shell</div><div>1</div><div " PRE_LINE ">x = 1</div><div>2</div><div>3</div>"
       "<div " PRE_LINE ">  y = 2</div></div>",
       "```shell\nx = 1\n\n  y = 2\n```"},
      {"numbers with dots are prose",
       "<div><div>1.</div><div>x</div><div>2.</div><div>y</div><div>3.</div><div>z</div></div>",
       "1.\n\nx\n\n2.\n\ny\n\n3.\n\nz"},
      {"numbers out of sequence are prose",
       "<div><div>1</div><div>a</div><div>2</div><div>b</div><div>4</div><div>c</div></div>",
       "1\n\na\n\n2\n\nb\n\n4\n\nc"},
      {"two numbered lines are prose",
       "<div><div>1</div><div>a</div><div>2</div><div>b</div></div>", "1\n\na\n\n2\n\nb"},
      {"mostly empty lines are prose",
       "<div><div>1</div><div>a</div><div>2</div><div>3</div></div>", "1\n\na\n\n2\n\n3"},
      {"a sentence-like label is prose",
       "<div><div>Note, this:</div><div>1</div><div>a</div><div>2</div><div>b</div><div>3</div>"
       "<div>c</div></div>",
       "Note, this:\n\n1\n\na\n\n2\n\nb\n\n3\n\nc"},
      {"paragraphs laid out as plain elements",
       "<div><div>first <span>part</span></div><section><div>second</div></section></div>",
       "first part\n\nsecond"},
      {"hidden parts and furniture are left out",
       "<p>kept<span aria-hidden='true'>gone</span><svg><text>icon</text></svg></p>"
       "<div role='button'>Retry</div>",
       "kept"},
  };
  // The reply body itself carries `aria-hidden`, and its text is still expected, while the last
  // row expects a span with the same attribute inside it to be dropped. The attribute therefore
  // counts below the reply body, not on it.
  show(std::string("<html><body><div role='feed' aria-label='Chat conversation'>"
                   "<div role='article'><h6>Copilot said:</h6>"
                   "<div data-testid='markdown-reply' aria-hidden='true' id='reply'></div>"
                   "</div></div>") +
       kComposer + "</body></html>");
  for (const Walk& c : cases) {
    // Dumping the markup as JSON gives a quoted script literal, so its quotes, newlines and
    // backticks arrive unchanged. The closing `0` makes the script's result a plain number instead
    // of the assigned markup. Each assignment replaces the previous row's content, so no row sees
    // another's.
    eval("document.getElementById('reply').innerHTML = " + json(c.reply).dump() + "; 0");
    json got = op("response()");
    EXPECT_EQ(got["text"], c.markdown) << c.why;
    // `via` names the route by which the answer was found; checking it keeps a row from passing on
    // text that came through the Copy Response climb instead.
    EXPECT_EQ(got["via"], "markdown-reply") << c.why;
  }
}

// The Copy Response climb, and the toolbar rule it asks of every block beside the action bar.
TEST_F(Engine, ClimbFromCopyResponseTable) {
  // The lengths matter more than the words. A block with a button is passed over at 30 characters
  // and taken as the answer at 45, so the toolbar limit lies between the two; 200 is well clear of
  // it. The different letters show in a failure which text was read.
  std::string label(30, 'l');
  std::string answer(200, 'a');
  std::string short_text(30, 's');
  std::string long_text(45, 'g');
  struct Case {
    std::string why, page;
    // Holds just the keys a row cares about. A list of pairs that start with strings becomes a
    // JSON object, which is what lets the loop walk it by key and value.
    json expected;
  };
  // In the first row the level above the button holds a 30-character label, so the climb goes on
  // to the outer element and finds the 200-character paragraph. Text as short as `short` is still
  // returned, but marked `siblings-thin`. The question row offers 200 characters after `You said:
  // ` and must still yield the five of `reply`.
  const Case cases[] = {
      {"the level above the action bar holds only a label: one more level",
       "<div><p>" + answer + "</p><div class='bar'><span>" + label +
           "</span><button data-testid='CopyButtonTestId'>Copy</button></div></div>",
       {{"via", "siblings"}, {"text", answer}}},
      {"a block with a button and 30 characters is a toolbar",
       "<div><div class='tools'><button>Like</button><span>" + short_text +
           "</span></div><div><button data-testid='CopyButtonTestId'>Copy</button></div></div>",
       {{"via", "container"}}},
      {"with 45 characters it is the answer",
       "<div><div class='tools'><button>Like</button><span>" + long_text +
           "</span></div><div><button data-testid='CopyButtonTestId'>Copy</button></div></div>",
       {{"via", "siblings"}, {"text", long_text}}},
      {"only a short label all the way up",
       "<div><p>short</p><div><button data-testid='CopyButtonTestId'>Copy</button></div></div>",
       {{"via", "siblings-thin"}, {"text", "short"}}},
      {"the user's question beside the answer is never read",
       "<div><div>You said: " + answer +
           "</div><div><p>reply</p><div><button "
           "data-testid='CopyButtonTestId'>Copy</button></div></div></div>",
       {{"via", "siblings-thin"}, {"text", "reply"}}},
      {"nothing to climb",
       "<button data-testid='CopyButtonTestId'>Copy</button>",
       {{"state", "no-response"}}},
  };
  show(std::string("<html><body></body></html>"));
  for (const Case& c : cases) {
    body(c.page);
    json got = op("response()");
    // Keys a row leaves out are not compared: the toolbar row pins `via` and says nothing about
    // the text. A key absent from the result reads as null and so fails the comparison.
    for (const auto& [key, value] : c.expected.items()) {
      EXPECT_EQ(got[key], value) << c.why << " " << got.dump();
    }
  }
  // answerBlock climbs the same way: its markup is the outermost level passed.
  body("<div id='turn'><p>" + answer +
       "</p><div><button data-testid='CopyButtonTestId'>Copy</button></div></div>");
  json html = op("answerHtml(100)");
  EXPECT_EQ(html["state"], "ok");
  // The page was written with single quotes, but the engine serialises attributes with double
  // quotes, so the expected prefix uses those. `rfind` with position 0 tests the start of the
  // string and nothing further in.
  EXPECT_EQ(html["html"].get<std::string>().rfind("<div id=\"turn\">", 0), 0u) << html.dump();
  // The paragraph alone has 200 characters, so a limit of 100 has to cut, and the cut is exact.
  EXPECT_EQ(html["html"].get<std::string>().size(), 100u);
  EXPECT_TRUE(html["truncated"]);
  EXPECT_EQ(html["url"], "https://copilot.test/chat");
}

TEST_F(Engine, AnswerMarkupCapAndTheModelThatAnswered) {
  // 5000 - 64 is 4936 characters of text, so the markup around it is sure to be longer than the
  // 4900 checked below.
  std::string big(5000 - 64, 'x');
  show(std::string("<html><body><div role='article'><h6>Copilot said:</h6>"
                   "<div data-testid='markdown-reply'><p>") +
       big + "</p></div></div></body></html>");
  json html = op("answerHtml()");
  EXPECT_EQ(html["html"].get<std::string>().size(), html["length"].get<std::size_t>());
  EXPECT_FALSE(html["truncated"]);
  // Taken before the second read overwrites `html`; the last length check is about the first
  // answer.
  std::size_t length = html["length"];
  // 30000 characters go past the 20000 cap, so the next read shows that a limit of 0 does not mean
  // unlimited.
  eval("document.querySelector('p').textContent = 'y'.repeat(30000); 0");
  html = op("answerHtml(0)");
  EXPECT_EQ(html["html"].get<std::string>().size(), 20000u) << "a limit of 0 caps at 20000";
  EXPECT_GT(length, 4900u);
  EXPECT_EQ(op("answeredWith()"), "unknown");
  // The label has two spaces before the model name, and the expected name has none in front, so
  // the blanks after `used` must be dropped.
  body("<button aria-label='Try again used  GPT-5 Think'>r</button>");
  EXPECT_EQ(op("answeredWith()"), "GPT-5 Think");
  // The page now holds only the button. The whole object is compared, so a missing answer must
  // report its state and no other key.
  EXPECT_EQ(op("answerHtml()"), json({{"state", "no-answer"}}));
}

}  // namespace
}  // namespace qor::shell::engine
