/*
 * Follows forms through their life: creation with their components, showing, placing on a screen,
 * closing and destruction. SmallForm and its Recorded components write each step to a shared
 * journal, and the tests compare its order. CreateForm constructs the form, has the components
 * loaded and then calls the create handler. The last two tests drive the application object, once
 * through its message loop and once through a halt in a child process.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QMenuBar>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <string>
#include <vector>

#include "platform/forms/application.h"
#include "platform/forms/form.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/halt.h"
#include "tests/player/ui_doubles.h"

namespace {

// Shared by all forms in this program, so a test that reads it clears it first.
std::vector<std::string> journal;

// Writes its own creation, loading and destruction to the journal; the name is set first because
// the entries use it.
class Recorded : public rtl::TComponent {
 public:
  Recorded(rtl::TComponent* owner, std::string name) : rtl::TComponent(owner) {
    SetName(std::move(name));
    journal.push_back("make " + Name());
  }
  ~Recorded() override { journal.push_back("free " + Name()); }

 protected:
  void Loaded() override { journal.push_back("loaded " + Name()); }
};

class SmallForm : public forms::TForm {
 public:
  explicit SmallForm(rtl::TComponent* owner) : forms::TForm(owner) {
    auto* client = new QWidget;  // owned by the window
    Window()->setCentralWidget(client);
    Edit = new QLineEdit(client);  // owned by the client area
    auto* menu = Window()->menuBar()->addMenu("&File");
    ExitItem = menu->addAction("E&xit");
    // Deliberately the key with which an edit box cuts text, so that the two uses compete.
    ExitItem->setShortcut(QKeySequence("Ctrl+X"));
    ReadComponent<Recorded>("A");
    ReadComponent<Recorded>("B");
    // Set in the constructor, in time for CreateForm to call it; a derived constructor can still
    // replace it.
    OnCreate = [](forms::TObject*) { journal.push_back("create handler"); };
    OnDestroy = [](forms::TObject*) { journal.push_back("destroy handler"); };
  }
  QLineEdit* Edit;
  QAction* ExitItem;
};

TEST(Form, LoadsItsComponentsInStoredOrderAndFreesThemAfterTheDestroyHandler) {
  journal.clear();
  forms::FormPtr<SmallForm> form = forms::CreateForm<SmallForm>(nullptr);
  // Loading waits until both components are made, so a component can count on its siblings when it
  // is loaded. On the way down they go in reverse order.
  EXPECT_EQ(journal, (std::vector<std::string>{"make A", "make B", "loaded A", "loaded B",
                                               "create handler"}));
  journal.clear();
  form.reset();
  EXPECT_EQ(journal, (std::vector<std::string>{"destroy handler", "free B", "free A"}));
}

TEST(Form, GivesComponentsAStableWindowHandleOfItsOwn) {
  forms::FormPtr<SmallForm> one = forms::CreateForm<SmallForm>(nullptr);
  forms::FormPtr<SmallForm> two = forms::CreateForm<SmallForm>(nullptr);
  rtl::TComponent* owner = one.get();
  // Components know their owner only as a TComponent, so the handle must be reachable from there.
  // It must also exist before the form is shown.
  auto* handles = dynamic_cast<rtl::IWindowHandleOwner*>(owner);
  ASSERT_NE(handles, nullptr);
  EXPECT_NE(handles->Handle(), nullptr);
  EXPECT_EQ(handles->Handle(), one->Handle());
  EXPECT_NE(one->Handle(), two->Handle());
}

TEST(Form, AnErrorInTheCreateHandlerIsShownAndTheFormStillComesUp) {
  test_doubles::TakeMessages();
  struct Failing : SmallForm {
    explicit Failing(rtl::TComponent* owner) : SmallForm(owner) {
      // Runs after the base constructor and so replaces the handler set there.
      OnCreate = [](forms::TObject*) { throw rtl::Exception("create failed"); };
    }
  };
  forms::FormPtr<Failing> form = forms::CreateForm<Failing>(nullptr);
  ASSERT_NE(form, nullptr);
  const auto messages = test_doubles::TakeMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "create failed");
}

TEST(Form, AMenuShortcutComesBeforeTheEditBoxsOwnUseOfTheKey) {
  forms::FormPtr<SmallForm> form = forms::CreateForm<SmallForm>(nullptr);
  int exits = 0;
  QObject::connect(form->ExitItem, &QAction::triggered, [&] { ++exits; });
  form->Edit->setText("keep");
  // With the text selected, a cut would leave the box empty, which makes a wrongly handled key
  // visible.
  form->Edit->selectAll();
  form->Show();
  form->Window()->activateWindow();
  // Qt matches window shortcuts only in the active window, so the key must not be sent earlier.
  ASSERT_TRUE(QTest::qWaitForWindowActive(form->Window()));
  form->Edit->setFocus();
  QTest::keyClick(form->Edit, Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(exits, 1);
  EXPECT_EQ(form->Edit->text(), "keep") << "the key must not cut the text";
}

TEST(Form, KeepsItsPlaceWhereItFitsAndMovesJustEnoughWhereItDoesNot) {
  struct Case {
    const char* name;
    QRect frame;
    QRect available;
    QPoint placed;
  };
  const QSize window(401, 229);
  // A 1280 x 800 screen at a scale of 2, with a panel along its top.
  const QRect scaled(0, 12, 640, 388);
  // The limit is the area's end less the window's size: 640 - 401 = 239 and 400 - 229 = 171. Each
  // axis is corrected alone, so a y of 100 stays. A window that ends exactly at 1280 and 800 still
  // fits. If it is larger than the area, the top left corner wins.
  const Case cases[] = {
      {"fits", {{389, 237}, window}, {0, 0, 1280, 800}, {389, 237}},
      {"touches the edges", {{879, 571}, window}, {0, 0, 1280, 800}, {879, 571}},
      {"out at the right and the bottom", {{389, 237}, window}, scaled, {239, 171}},
      {"out at the right only", {{389, 100}, window}, scaled, {239, 100}},
      {"out at the top and left", {{-50, 0}, window}, scaled, {0, 12}},
      {"a second screen to the left", {{-1000, 237}, window}, {-1280, 0, 1280, 800}, {-1000, 237}},
      {"larger than the screen: its top left stays on it",
       {{389, 237}, window},
       {0, 0, 320, 200},
       {0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(forms::KeepInside(c.frame, c.available), c.placed) << c.name;
  }
}

TEST(Form, APlaceOffTheScreenBringsTheWholeWindowOntoIt) {
  forms::FormPtr<SmallForm> form = forms::CreateForm<SmallForm>(nullptr);
  form->Window()->resize(401, 229);
  const QRect available = form->Window()->screen()->availableGeometry();
  // Leaves about 100 by 50 pixels on the screen; the correction is checked after Show, when the
  // frame is known.
  form->SetWindowPosition(available.right() - 100, available.bottom() - 50);
  form->Show();
  EXPECT_TRUE(available.contains(form->Window()->frameGeometry()))
      << "at " << form->Window()->x() << "," << form->Window()->y();
  // Equal corners show that the window moved no further than it had to.
  EXPECT_EQ(form->Window()->frameGeometry().bottomRight(), available.bottomRight());
}

TEST(Application, ClosingTheMainFormEndsTheMessageLoop) {
  SmallForm* main = nullptr;
  forms::Application().CreateForm(main);
  ASSERT_EQ(forms::Application().MainForm(), main);
  // Runs once the loop is turning. The test never calls Show, so the form was made visible on the
  // way there.
  QTimer::singleShot(0, [main] {
    EXPECT_TRUE(main->Visible());
    main->Close();
  });
  forms::Application().Run();  // returns only through the close
  EXPECT_TRUE(forms::Application().Terminated());
  // Closing does not destroy the form. Its destroy handler runs in DestroyForms, so the journal is
  // cleared just before that.
  journal.clear();
  forms::Application().DestroyForms();
  EXPECT_EQ(journal.front(), "destroy handler");
  EXPECT_EQ(forms::Application().MainForm(), nullptr);
}

TEST(ApplicationDeathTest, HaltDestroysTheFormsBeforeTheProcessEnds) {
  // The block runs in a child process whose journal is lost with it, so the handler reports
  // through stderr, which is matched here together with exit code 0.
  EXPECT_EXIT(
      {
        forms::Application().RegisterShutdown();
        SmallForm* form = nullptr;
        forms::Application().CreateForm(form);
        form->OnDestroy = [](forms::TObject*) { std::fputs("destroy handler\n", stderr); };
        rtl::Halt(0);
      },
      ::testing::ExitedWithCode(0), "destroy handler");
}

}  // namespace
