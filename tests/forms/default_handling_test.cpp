/*
 * Checks what becomes of an exception that an event handler, a queued call or a bare Qt slot lets
 * escape: it turns into a message box request and the program carries on. The requests are
 * collected by a test double, and TakeMessages both returns and empties that collection. Where the
 * error arises in the event loop, the test polls until a message has arrived.
 */
#include <gtest/gtest.h>

#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <stdexcept>
#include <thread>

#include "platform/forms/controls.h"
#include "platform/forms/track_bar.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/main_thread.h"
#include "tests/player/ui_doubles.h"

namespace {

using test_doubles::TakeMessages;

class DefaultHandling : public ::testing::Test {
 protected:
  // Discards messages left by an earlier test, since the tests count them. The push button is
  // declared first because the wrapper is built on its address.
  DefaultHandling() : button(&pushButton) { TakeMessages(); }
  QPushButton pushButton;
  forms::TButton button;
};

TEST_F(DefaultHandling, AHandlerErrorBecomesAMessageBoxWithItsTextAndTheProgramGoesOn) {
  struct Case {
    std::function<void()> raise;
    std::string text;
  };
  const Case cases[] = {
      {[] { throw rtl::EConvertError("'x' は浮動小数点数ではありません"); },
       "'x' は浮動小数点数ではありません"},
      {[] { throw std::runtime_error("plain"); }, "plain"},
      {[] { throw 42; }, "不明な例外が発生しました"},
  };
  for (const Case& c : cases) {
    int clicks = 0;
    button.OnClick = [&](forms::TObject*) {
      ++clicks;
      c.raise();
    };
    button.Click();
    // The second click shows that the handler is still connected and called after its first error.
    button.Click();
    EXPECT_EQ(clicks, 2) << c.text;
    const auto messages = TakeMessages();
    ASSERT_EQ(messages.size(), 2u) << c.text;
    EXPECT_EQ(messages[0].kind, forms::MessageKind::Error);
    EXPECT_EQ(messages[0].text, c.text);
  }
}

TEST_F(DefaultHandling, AnErrorOfANestedHandlerEndsTheOuterOneAndIsShownOnce) {
  QSlider slider;
  forms::TTrackBar bar(&slider);
  bar.OnChange = [](forms::TObject*) { throw rtl::Exception("inner"); };
  bool outerWentOn = false;
  button.OnClick = [&](forms::TObject*) {
    // Raises OnChange before it returns, so the exception passes through this call and leaves the
    // click handler too; only the outermost event shows it.
    bar.SetPosition(5);
    outerWentOn = true;
  };
  button.Click();
  EXPECT_FALSE(outerWentOn);
  const auto messages = TakeMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "inner");
}

TEST_F(DefaultHandling, AQueuedCallFromAnotherThreadRunsOnTheLoopAndItsErrorIsShown) {
  bool ranOnUi = false;
  std::thread worker([&] {
    rtl::QueueOnMainThread([&] { ranOnUi = rtl::IsMainThread(); });
    rtl::QueueOnMainThread([] { throw rtl::Exception("queued"); });
  });
  // Both calls are queued before the loop gets to run, so none can run early on this thread.
  worker.join();
  std::vector<forms::MessageBoxRequest> messages;
  // Only Qt's own loop runs the calls here: the pump must have been woken.
  ASSERT_TRUE(test_doubles::WaitUntil(
      [&] {
        for (auto& m : TakeMessages()) messages.push_back(m);
        return !messages.empty();
      },
      test_doubles::Serve::EventsOnly));
  // The wait ended on the second call's message, so this also shows that the first call had run
  // before it.
  EXPECT_TRUE(ranOnUi);
  EXPECT_EQ(messages[0].text, "queued");
}

TEST_F(DefaultHandling, AnErrorThatReachesQtsLoopIsShownThere) {
  // No forms event lies between this lambda and Qt's loop.
  QTimer::singleShot(0, [] { throw rtl::Exception("from a bare slot"); });
  std::vector<forms::MessageBoxRequest> messages;
  ASSERT_TRUE(test_doubles::WaitUntil([&] {
    for (auto& m : TakeMessages()) messages.push_back(m);
    return !messages.empty();
  }));
  EXPECT_EQ(messages[0].text, "from a bare slot");
}

}  // namespace
