// The window as its stored description defines it.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFontInfo>
#include <QGlyphRun>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPaintEngine>
#include <QPainter>
#include <QPushButton>
#include <QRawFont>
#include <QSlider>
#include <QTest>
#include <QTextLayout>
#include <QToolButton>
#include <cmath>
#include <vector>

#include "tests/player/ui_doubles.h"
#include "tests/player/window/player_fixture.h"

namespace {

// Tests look controls up by object name in the Qt widget tree under the form's window, so they
// check what Qt really holds and not what the form's own members report. Layout builds on this
// fixture to measure the texts inside those widgets.
class Window : public PlayerTest {
 protected:
  template <class W = QWidget>
  W* Find(const char* name) {
    // The search goes through all levels of children and also filters by type, so a control of the
    // right name but another class gives null. The miss is recorded with EXPECT because ASSERT
    // needs a function returning void; a caller that must stop on null has to assert the result
    // itself.
    W* widget = form().Window()->findChild<W*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
};

TEST_F(Window, IsAFixedWindowWithOnlyTheCloseButton) {
  QMainWindow* window = form().Window();
  EXPECT_EQ(window->objectName(), "Form1");
  EXPECT_EQ(window->windowTitle(), "OggVorbisZELK Player");
  // The stored size is that of the area below the menu bar. The bar's height depends on font and
  // style, so the window's height is reckoned from the bar's size hint, and equal minimum and
  // maximum sizes are what keep the user from resizing it.
  EXPECT_EQ(window->centralWidget()->size(), QSize(401, 208));
  EXPECT_EQ(window->minimumSize(), window->maximumSize());
  EXPECT_EQ(window->height(), 208 + window->menuBar()->sizeHint().height());
  EXPECT_EQ(window->pos(), QPoint(389, 237));
  const Qt::WindowFlags flags = window->windowFlags();
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
}

TEST_F(Window, HoldsEveryControlWhereItsDescriptionPutsIt) {
  struct Control {
    const char* name;
    const char* parent;
    QRect geometry;
    const char* text;  // caption, title or text; nullptr when it has none
  };
  // Each rectangle is relative to the named parent, as QWidget::geometry() is: Label3 at y 24 in
  // GroupBox1, itself at y 48, lies at y 72 of the central widget. That is why the parent is
  // checked along with the position.
  const Control controls[] = {
      {"Panel1", "centralwidget", {0, 0, 401, 41}, nullptr},
      {"Label1", "Panel1", {8, 5, 385, 12}, ""},
      {"Label7", "Panel1", {8, 24, 35, 12}, "Closed"},
      {"Label8", "Panel1", {64, 24, 21, 12}, "0KB"},
      {"Label9", "Panel1", {112, 24, 20, 12}, "0:00"},
      {"Label5", "Panel1", {200, 24, 18, 12}, "bps"},
      {"Label2", "Panel1", {264, 21, 129, 12}, "再生時間の表示"},
      {"GroupBox1", "centralwidget", {0, 48, 401, 113}, "音の変更"},
      {"Label3", "GroupBox1", {8, 24, 36, 12}, "周波数"},
      {"Label10", "GroupBox1", {125, 24, 26, 12}, "0KHz"},
      {"TrackBar1", "GroupBox1", {8, 40, 150, 17}, nullptr},
      {"Button4", "GroupBox1", {168, 40, 25, 25}, "CL"},
      {"Label6", "GroupBox1", {8, 64, 22, 12}, "パン"},
      {"Label12", "GroupBox1", {145, 64, 6, 12}, "0"},
      {"TrackBar3", "GroupBox1", {8, 80, 150, 17}, nullptr},
      {"Button1", "GroupBox1", {168, 80, 25, 25}, "CL"},
      {"Label4", "GroupBox1", {216, 24, 24, 12}, "音量"},
      {"Label11", "GroupBox1", {353, 24, 6, 12}, "0"},
      {"TrackBar2", "GroupBox1", {216, 40, 150, 25}, nullptr},
      {"Button5", "GroupBox1", {368, 40, 25, 25}, "CL"},
      {"Edit1", "GroupBox1", {216, 78, 97, 20}, "0.000"},
      {"SpeedButton1", "GroupBox1", {320, 72, 17, 17}, "+"},
      {"SpeedButton2", "GroupBox1", {320, 88, 17, 16}, "-"},
      {"SpeedButton5", "GroupBox1", {344, 72, 17, 17}, "+"},
      {"SpeedButton6", "GroupBox1", {344, 88, 17, 16}, "-"},
      {"SpeedButton7", "GroupBox1", {360, 72, 17, 17}, "+"},
      {"SpeedButton8", "GroupBox1", {360, 88, 17, 16}, "-"},
      {"SpeedButton9", "GroupBox1", {376, 72, 17, 17}, "+"},
      {"SpeedButton10", "GroupBox1", {376, 88, 17, 16}, "-"},
      {"Panel2", "centralwidget", {0, 176, 401, 32}, nullptr},
      {"TrackBar4", "Panel2", {2, 2, 397, 28}, nullptr},
  };
  for (const Control& c : controls) {
    SCOPED_TRACE(c.name);
    QWidget* widget = Find(c.name);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->parentWidget()->objectName(), c.parent);
    auto* label = qobject_cast<QLabel*>(widget);
    // autoSize is read as a dynamic property; where it is not set it reads as false and the label
    // has to match its stored rectangle exactly.
    if (label != nullptr && label->property("autoSize").toBool()) {
      // Sized to the text: the stored edge stays, the width follows the font.
      const bool right = label->alignment() & Qt::AlignRight;
      // QRect::right() is x + width - 1, so Label10 (125 wide 26) and Label12 (145 wide 6) both
      // end at column 150. Comparing that edge lets a right-aligned label grow leftwards with its
      // font without failing.
      EXPECT_EQ(right ? widget->geometry().right() : widget->x(),
                right ? c.geometry.right() : c.geometry.x());
      EXPECT_EQ(widget->y(), c.geometry.y());
      EXPECT_EQ(widget->width(), label->fontMetrics().horizontalAdvance(label->text()));
      EXPECT_EQ(widget->height(), label->fontMetrics().height());
    } else {
      EXPECT_EQ(widget->geometry(), c.geometry);
    }
    if (c.text == nullptr) continue;
    // The four classes are separate branches of QWidget, so at most one cast succeeds. A widget of
    // none of these kinds leaves the text empty and fails against a caption that is not.
    QString text;
    if (label != nullptr) text = label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) text = button->text();
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) text = edit->text();
    if (auto* group = qobject_cast<QGroupBox*>(widget)) text = group->title();
    EXPECT_EQ(text.toStdString(), c.text);
  }
  EXPECT_FALSE(Find("GroupBox1")->isEnabled());
  EXPECT_TRUE(Find("Panel2")->isEnabled());
  // The loop above picks the edge to compare from the label's own alignment, so a label that lost
  // its right alignment would merely be held to its left edge there. This pins the alignment
  // itself.
  for (const char* right : {"Label10", "Label11", "Label12"}) {
    EXPECT_TRUE(Find<QLabel>(right)->alignment() & Qt::AlignRight) << right;
  }
}

TEST_F(Window, TrackBarsHaveTheirRangesTicksAndStartPositions) {
  struct Bar {
    const char* name;
    int min, max, position, tickEvery;
  };
  // The interval is in units of the value, not pixels: TrackBar2 spans 3000 in steps of 200, which
  // makes 16 ticks with both ends counted.
  const Bar bars[] = {
      {"TrackBar1", 5, 20, 10, 1},
      {"TrackBar2", -3000, 0, 0, 200},
      {"TrackBar3", -1000, 1000, 0, 100},
      {"TrackBar4", 0, 10, 0, 10},  // ticks at the two ends only
  };
  for (const Bar& b : bars) {
    SCOPED_TRACE(b.name);
    auto* slider = Find<QSlider>(b.name);
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->orientation(), Qt::Horizontal);
    EXPECT_EQ(slider->minimum(), b.min);
    EXPECT_EQ(slider->maximum(), b.max);
    EXPECT_EQ(slider->value(), b.position);
    EXPECT_EQ(slider->tickPosition(), QSlider::TicksBelow);
    EXPECT_EQ(slider->tickInterval(), b.tickEvery);
  }
}

TEST_F(Window, TabGoesThroughTheControlsInTheirStoredOrder) {
  const std::vector<std::string> expected = {"TrackBar1", "TrackBar2", "Button4", "Button5",
                                             "Edit1",     "TrackBar3", "Button1", "TrackBar4"};
  std::vector<std::string> order;
  QWidget* widget = Find("TrackBar1");
  for (size_t i = 0; i < expected.size(); ++i) {
    order.push_back(widget->objectName().toStdString());
    // Qt's focus chain is a ring through all widgets of the window, also those Tab never stops at.
    // Labels, unnamed widgets, Qt's internal "qt_" children and widgets that take no focus are
    // passed over; a further stop between two expected ones would shift the names after it.
    do {
      widget = widget->nextInFocusChain();
    } while (widget->focusPolicy() == Qt::NoFocus || qobject_cast<QLabel*>(widget) != nullptr ||
             widget->objectName().isEmpty() || widget->objectName().startsWith("qt_"));
  }
  EXPECT_EQ(order, expected);
  // The speed buttons are missing from the expected order because they refuse focus altogether,
  // which is also what makes the walk above skip them.
  EXPECT_EQ(Find("SpeedButton1")->focusPolicy(), Qt::NoFocus);
}

TEST_F(Window, HasTheMainMenuWithAccessKeysAShortcutAndPictures) {
  QMenuBar* bar = form().Window()->menuBar();
  EXPECT_EQ(bar->objectName(), "MainMenu1");
  struct Item {
    const char* name;
    const char* caption;
  };
  // Joins object name and text, so one comparison covers the identity, order, number and caption
  // of a menu's entries. A separator has no text and comes out as its name alone, "N6=".
  const auto captions = [](QMenu* menu) {
    std::vector<std::string> names;
    for (QAction* a : menu->actions())
      names.push_back(a->objectName().toStdString() + "=" + a->text().toStdString());
    return names;
  };
  auto* file = Find<QMenu>("File1");
  auto* functions = Find<QMenu>("N1");
  // A null menu would be dereferenced in the lines below, so the test must end here and not just
  // record the failure.
  ASSERT_TRUE(file && functions);
  EXPECT_EQ(file->title(), "ファイル(&F)");
  EXPECT_EQ(functions->title(), "機能(&C)");
  EXPECT_EQ(QKeySequence::mnemonic(file->title()), QKeySequence("Alt+F"));
  EXPECT_EQ(QKeySequence::mnemonic(functions->title()), QKeySequence("Alt+C"));
  EXPECT_EQ(captions(file),
            (std::vector<std::string>{"OggVorbis1=OggVorbisファイルを開く...(&O)",
                                      "Close1=ファイルを閉じる", "N6=", "Exit1=終了(&X)"}));
  EXPECT_EQ(captions(functions),
            (std::vector<std::string>{"N2=再生する", "N3=ループ再生する", "N4=停止する",
                                      "N5=休止する", "N7=ループ編集..."}));
  // Index 2 is N6, as the caption list above has established; its empty text alone would not prove
  // it to be a separator.
  EXPECT_TRUE(file->actions()[2]->isSeparator());
  EXPECT_EQ(Find<QAction>("Exit1")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_X));

  // Each picture is 16 x 16 and has its own shape and colour at its centre
  // row: the triangle's and the bars' black, the arrow's green.
  struct Picture {
    const char* item;
    QPoint probe;
    QColor colour;
  };
  const Picture pictures[] = {{"N2", {6, 8}, Qt::black},
                              {"N3", {12, 7}, QColor(0, 128, 0)},
                              {"N4", {8, 8}, Qt::black},
                              {"N5", {4, 8}, Qt::black}};
  for (const Picture& p : pictures) {
    const QImage image = Find<QAction>(p.item)->icon().pixmap(16, 16).toImage();
    EXPECT_EQ(image.size(), QSize(16, 16)) << p.item;
    // QColor's comparison includes alpha, so the probed pixel must be opaque as well as of the
    // right colour. The corner's alpha of 0 then shows that the picture has a transparent
    // background and no filled square.
    EXPECT_EQ(image.pixelColor(p.probe), p.colour) << p.item;
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << p.item;
  }
  EXPECT_EQ(Find<QAction>("N5")->icon().pixmap(16, 16).toImage().pixelColor(8, 8).alpha(), 0)
      << "a gap between the bars";
}

TEST_F(Window, DrawsEveryCharacterOfItsTextsInAFontThatHasIt) {
  const QFont font = form().Window()->font();
  EXPECT_EQ(font.family(), "ＭＳ Ｐゴシック");
  EXPECT_EQ(font.pixelSize(), 12);
  // Labels and actions are collected from the window as it stands. The literals add what that
  // search does not reach: the titles of the group box and menus, and texts that appear only while
  // the program runs, such as the message about the DLLs.
  QStringList texts;
  for (QLabel* label : form().Window()->findChildren<QLabel*>()) texts << label->text();
  for (QAction* action : form().Window()->findChildren<QAction*>()) texts << action->text();
  texts << "音の変更"
        << "ファイル(&F)"
        << "機能(&C)"
        << "ファイルが指定されていません。"
        << "OggVorbisのDLLをロードできません！"
        << "時間 長さ sec kbps KB KHz Opened -0123456789.";
  for (const QString& text : texts) {
    // Going by code points and not by QChar keeps a surrogate pair together. Each character is
    // laid out alone because a glyph run has a single font: its raw font is then the one Qt really
    // chose for that character after any fallback, which may not be the family asked for.
    for (const char32_t c : text.toUcs4()) {
      const QString character = QString::fromUcs4(&c, 1);
      QTextLayout layout(character, font);
      layout.beginLayout();
      layout.createLine();
      layout.endLayout();
      const QList<QGlyphRun> runs = layout.glyphRuns();
      ASSERT_EQ(runs.size(), 1) << text.toStdString();
      const QRawFont drawnIn = runs[0].rawFont();
      const std::string where = text.toStdString() + " U+" + QString::number(c, 16).toStdString() +
                                " in " + drawnIn.familyName().toStdString();
      EXPECT_TRUE(drawnIn.supportsCharacter(c)) << where;
      // Kana, kanji and full-width forms such as ！ (U+FF01) lie from here up, while the Latin
      // letters, digits and points of the texts lie below and may come from another family.
      if (c >= 0x3000) {
        EXPECT_TRUE(drawnIn.familyName().contains("IPA", Qt::CaseInsensitive))
            << where << ": a Japanese gothic";
      }
    }
  }
}

// The texts of the top panel and of the sound bars' labels, in the widths and
// the boxes the layout was made for.
class Layout : public Window {
 protected:
  // Where a label's text lies: its own box when it has a fixed size, else
  // the text's advance and its ink.
  QRect TextRect(const char* name) {
    auto* label = Find<QLabel>(name);
    if (label == nullptr || !label->property("autoSize").toBool()) {
      return label != nullptr ? label->geometry() : QRect();
    }
    // boundingRect() measures from the baseline's origin, with the ink above it at negative y;
    // moving it down by the ascent puts it in the label's own coordinates. Uniting it with the
    // label's size covers glyphs that reach beyond their advance, and the last shift gives parent
    // coordinates, in which neighbours can be compared.
    const QFontMetrics metrics = label->fontMetrics();
    const QRect ink = metrics.boundingRect(label->text()).translated(0, metrics.ascent());
    return QRect(QPoint(), label->size()).united(ink).translated(label->pos());
  }

  // Each label's text inside its box, and left of the next one's.
  void ExpectApartAndInside(const std::vector<const char*>& row) {
    // The labels of a row must share one parent, since their rectangles are compared in its
    // coordinates, and must be given from left to right.
    for (size_t i = 0; i < row.size(); ++i) {
      SCOPED_TRACE(row[i]);
      const QRect text = TextRect(row[i]);
      const QWidget* box = Find(row[i])->parentWidget();
      EXPECT_TRUE(QRect(QPoint(), box->size()).contains(text))
          << "in " << box->objectName().toStdString();
      if (i + 1 == row.size()) continue;
      const QRect next = TextRect(row[i + 1]);
      // right() is the last column inside the rectangle, so texts may touch but not share a
      // column: one at x 8 and 35 wide ends at 42, and the next may begin at 43.
      EXPECT_LT(text.right(), next.left())
          << Find<QLabel>(row[i])->text().toStdString() << " runs into "
          << Find<QLabel>(row[i + 1])->text().toStdString();
    }
  }
};

TEST_F(Layout, TheStartTextsHaveAboutTheWidthsTheLayoutGivesThem) {
  struct Text {
    const char* label;
    int width;
  };
  // These are the widths of the stored rectangles in the control table. Two pixels either way
  // allow for a substitute font whose glyphs differ slightly; more than that would upset the gaps
  // between labels that size themselves to their text.
  const Text texts[] = {{"Label7", 35},  {"Label8", 21}, {"Label9", 20}, {"Label5", 18},
                        {"Label10", 26}, {"Label12", 6}, {"Label11", 6}, {"Label3", 36},
                        {"Label6", 22},  {"Label4", 24}};
  for (const Text& t : texts) {
    auto* label = Find<QLabel>(t.label);
    ASSERT_NE(label, nullptr);
    EXPECT_NEAR(label->fontMetrics().horizontalAdvance(label->text()), t.width, 2)
        << t.label << " \"" << label->text().toStdString() << "\" in "
        << QFontInfo(label->font()).family().toStdString();
  }
}

TEST_F(Layout, TheLongestFactsStayApartAndInsideTheirBoxes) {
  TForm1& f = form();
  // A 5-digit size in KB, a length below 1000 s, a bitrate below 1000 kbps,
  // the highest rate at double speed, the ends of the volume and pan bars.
  f.Label7.SetCaption("Opened");
  f.Label8.SetCaption("99999KB");
  f.Label9.SetCaption("長さ 999.99 sec");
  f.Label5.SetCaption("999.9 kbps");
  f.Label2.SetCaption("時間 999.99 sec");
  f.Label10.SetCaption("400.000 KHz");
  f.Label11.SetCaption("-3000");
  f.Label12.SetCaption("-1000");
  // Left to right along a row.
  const std::vector<std::vector<const char*>> rows = {
      {"Label7", "Label8", "Label9", "Label5", "Label2"},
      {"Label3", "Label10"},
      {"Label6", "Label12"},
      {"Label4", "Label11"},
  };
  for (const auto& row : rows) ExpectApartAndInside(row);
}

// The longest streams the player opens: the WAV files a render writes end
// at 2^31 frames of mono, 21474836 s at the lowest rate a stream may have;
// the file read is under 2 GiB, so the longer the stream, the lower its
// bitrate. The facts of each stay apart and end before the play time.
TEST_F(Layout, TheFactsOfTheLongestStreamsStayApart) {
  TForm1& f = form();
  struct Case {
    const char* length;
    const char* bitrate;
  };
  // The bitrates follow from the file limit: 2^31 bytes are 2^34 bits, or 2^24 units of 1024 bits,
  // and spread over 268435.46 s that is 62.5 kbps. Over 99999.99 s it is 167.8.
  const Case cases[] = {{"長さ 10929.11 sec", "1535.0 kbps"},
                        {"長さ 99999.99 sec", "167.8 kbps"},
                        {"長さ 268435.46 sec", "62.5 kbps"},
                        {"長さ 21474836.29 sec", "0.8 kbps"}};
  f.Label7.SetCaption("Opened");
  f.Label8.SetCaption("2097151KB");
  f.Label2.SetCaption("時間 21474836.29 sec");
  // All cases run on the same form, so each starts from the positions the one before left behind,
  // as when one file is opened after another.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    f.Label9.SetCaption(c.length);
    f.Label5.SetCaption(c.bitrate);
    ExpectApartAndInside({"Label7", "Label8", "Label9", "Label5", "Label2"});
  }
  // Short facts go back to where the layout puts them.
  f.Label8.SetCaption("99KB");
  f.Label9.SetCaption("長さ 9.99 sec");
  f.Label5.SetCaption("99.9 kbps");
  // The lefts are those of the stored layout. Coming straight after the longest case, this shows
  // that room made for a long text is given back.
  for (const auto& [label, left] :
       {std::pair{"Label7", 8}, {"Label8", 64}, {"Label9", 112}, {"Label5", 200}}) {
    EXPECT_EQ(Find(label)->x(), left) << label;
  }
}

// The texts a widget draws, where their baselines start and in what font.
class DrawnTexts : public QPaintDevice {
 public:
  struct Text {
    QString text;
    QPointF at;
    QFont font;
  };

  // The drawing happens once, here: QPainter asks this device for its engine, and render() sends
  // the widget's painting through it. FEngine is already built when the body runs, and afterwards
  // only the recorded texts matter, so the widget need not outlive this constructor.
  explicit DrawnTexts(QWidget& widget) {
    QPainter painter(this);
    widget.render(&painter);
  }

  const std::vector<Text>& Texts() const { return FEngine.texts; }
  QPaintEngine* paintEngine() const override { return &FEngine; }

 protected:
  // The device is larger than the labels drawn on it, so its edges cut nothing off, and at 96 dpi
  // with a pixel ratio of 1 the recorded positions are in the widget's own pixels.
  int metric(PaintDeviceMetric metric) const override {
    switch (metric) {
      case PdmWidth:
      case PdmHeight:
        return 1000;
      case PdmDpiX:
      case PdmDpiY:
      case PdmPhysicalDpiX:
      case PdmPhysicalDpiY:
        return 96;
      case PdmDevicePixelRatio:
        return 1;
      // Qt divides this value by the same scale to get the ratio, so returning the scale itself
      // means 1. Left to the default below, the ratio would come out close to zero.
      case PdmDevicePixelRatioScaled:
        return static_cast<int>(devicePixelRatioFScale());
      default:
        return 32;
    }
  }

 private:
  struct Engine : QPaintEngine {
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState& state) override {
      // The state passed in carries only changes, so the transform is taken when flagged as dirty
      // and kept for the texts that follow.
      if ((state.state() & DirtyTransform) != 0) transform = state.transform();
    }
    // Pictures and polygons are swallowed, which leaves the texts as the only trace of the
    // drawing.
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawPolygon(const QPoint*, int, PolygonDrawMode) override {}
    void drawTextItem(const QPointF& at, const QTextItem& item) override {
      // The painter gives the baseline's start in its current coordinates; mapping it through the
      // transform makes it a position on the device, comparable with the widget's height.
      texts.push_back({item.text(), transform.map(at), item.font()});
    }
    Type type() const override { return User; }

    QTransform transform;
    std::vector<Text> texts;
  };
  // Mutable because paintEngine() is const in Qt's interface yet has to hand out an engine that
  // can be changed.
  mutable Engine FEngine;
};

TEST_F(Layout, ThePathBoxShowsBothEndsOfALongPathWithItsDeepestGlyphs) {
  const std::string folder =
      "/home/someone/Music/a long folder of playing songs/going deeper/and deeper still/gp/";
  // The file name is full of g, y, p and j, whose descenders reach deepest below the baseline and
  // would be the first to be cut off in a box 12 pixels high.
  const std::string path = folder + "09 gypsy jig.ogg";
  OpenThroughMenu(path);  // a refused open still shows the name
  test_doubles::TakeMessages();
  auto* box = Find<QLabel>("Label1");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(form().Label1.Caption(), path);
  EXPECT_EQ(box->toolTip().toStdString(), path);

  // Caption and tool tip keep the whole path, so the shortened form can be seen only in what the
  // label draws.
  const DrawnTexts drawn(*box);
  ASSERT_EQ(drawn.Texts().size(), 1u);
  const DrawnTexts::Text& shown = drawn.Texts()[0];
  EXPECT_TRUE(shown.text.startsWith(QStringLiteral("/home/someone/"))) << shown.text.toStdString();
  EXPECT_TRUE(shown.text.endsWith(QStringLiteral("/09 gypsy jig.ogg"))) << shown.text.toStdString();
  // U+2026 is the single ellipsis character Qt puts where it leaves text out; with both ends
  // checked above, it must stand between them.
  EXPECT_TRUE(shown.text.contains(QChar(0x2026))) << "cut in the middle";
  const QFontMetrics metrics(shown.font);
  EXPECT_LE(metrics.horizontalAdvance(shown.text), box->width());
  const int baseline = static_cast<int>(std::lround(shown.at.y()));
  for (const char* text : {"gjpqy", "Hdlf/", "音楽ファイル"}) {
    SCOPED_TRACE(text);
    // The ink is measured from the baseline and moved to where the label really drew it. Rows 0 to
    // height - 1 belong to the box, hence the strict comparison at the bottom. The samples cover
    // descenders, tall letters with a slash, and Japanese glyphs.
    const QRect ink = metrics.tightBoundingRect(QString::fromUtf8(text)).translated(0, baseline);
    EXPECT_GE(ink.top(), 0);
    EXPECT_LT(ink.bottom(), box->height());
  }
}

TEST_F(Layout, ThePlayTimeBoxShowsItsTextsWhole) {
  auto* box = Find<QLabel>("Label2");
  ASSERT_NE(box, nullptr);
  // With a line no taller than the box the checks below would pass whatever the label did, so the
  // test insists on the tight case first.
  ASSERT_GT(box->fontMetrics().height(), box->height()) << "the font's line is taller than the box";
  for (const char* text : {"再生時間の表示", "時間 999.99 sec"}) {
    SCOPED_TRACE(text);
    form().Label2.SetCaption(text);
    const QFontMetrics metrics = box->fontMetrics();
    // The baseline is reckoned here and not recorded: the text's line starts at the top of the
    // contents, so what does not fit hangs out below, and only the ink has to stay inside.
    const int baseline = box->contentsRect().top() + metrics.ascent();
    const QRect ink = metrics.tightBoundingRect(box->text()).translated(0, baseline);
    EXPECT_GE(ink.top(), 0);
    EXPECT_LT(ink.bottom(), box->height());
  }
}

TEST_F(Window, CtrlXClosesTheWindowAsTheExitItemDoes) {
  form().Show();
  form().Window()->activateWindow();
  // Shortcuts work only in the active window, and activation arrives later through the event loop;
  // a key sent before it could go unheard.
  ASSERT_TRUE(QTest::qWaitForWindowActive(form().Window()));
  QTest::keyClick(form().Window(), Qt::Key_X, Qt::ControlModifier);
  EXPECT_FALSE(form().Visible());
  // The shortcut has hidden the window, so it is shown again for the menu item to have something
  // to close.
  form().Show();
  form().Exit1.Click();
  EXPECT_FALSE(form().Visible());
}

}  // namespace
