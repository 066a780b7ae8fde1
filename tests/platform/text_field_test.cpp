/*
 * Drives the text model behind a native text field, first alone and then inside a field given an
 * empty parent window. The tests type through insert and press, where the result says whether the
 * edit was taken, and then compare text(). Each test builds its own object, so nothing carries
 * over between them.
 */
#include "kelvo/platform/linux/text_field.h"

#include <gtest/gtest.h>

namespace {

using kelvo::platform::text_field::TextField;
using kelvo::platform::text_field::TextModel;

TEST(TextModelTest, LimitCountsUtf16UnitsAndIsUnsigned) {
    TextModel model(false);
    model.setMaxLength(3);
    EXPECT_TRUE(model.insert('a'));
    // U+1F600 is a surrogate pair, so 'a' plus the emoji makes 1 + 2 = 3 units, exactly the limit;
    // 'b' would be the fourth.
    EXPECT_TRUE(model.insert(0x1f600)) << "an emoji is two UTF-16 units";
    EXPECT_FALSE(model.insert('b'));
    EXPECT_EQ(model.text(), "a\xf0\x9f\x98\x80");
    EXPECT_TRUE(model.press(TextModel::Key::Backspace));
    EXPECT_EQ(model.text(), "a");

    // Read as unsigned, -1 becomes the largest value, so a thousand insertions stay under it.
    model.setMaxLength(-1);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(model.insert('x'));
    }
    model.setMaxLength(0);
    model.setText("");
    EXPECT_FALSE(model.insert('x'));
}

TEST(TextModelTest, LineFeedsOnlyInMultiLineMode) {
    TextModel field(false);
    EXPECT_FALSE(field.press(TextModel::Key::Enter));
    TextModel view(true);
    EXPECT_TRUE(view.press(TextModel::Key::Enter));
    view.setSingleLineMode(true);
    EXPECT_FALSE(view.insert('\n'));
    EXPECT_FALSE(view.insert(0x07)) << "control characters are not text";
    EXPECT_FALSE(view.insert(0xd800)) << "a lone surrogate is not text";
}

TEST(TextModelTest, CaretMovesByCharacters) {
    TextModel model(false);
    model.setText("h\xc3\xa9llo");
    model.press(TextModel::Key::Home);
    model.press(TextModel::Key::Right);
    // The caret now stands after the é, whose two bytes must go in one Backspace.
    model.press(TextModel::Key::Right);
    EXPECT_TRUE(model.press(TextModel::Key::Backspace));
    EXPECT_EQ(model.text(), "hllo");
    EXPECT_TRUE(model.press(TextModel::Key::Delete));
    EXPECT_EQ(model.text(), "hlo");
    model.press(TextModel::Key::End);
    EXPECT_FALSE(model.press(TextModel::Key::Delete));
    model.setText("bad \xff bytes");
    EXPECT_EQ(model.text().find('\xff'), std::string::npos) << "text is kept valid UTF-8";
}

TEST(TextFieldTest, WithoutAGameWindowTheModelStillWorks) {
    TextField field(false, true);
    // A null window makes attach report failure, yet the field still counts as attached.
    EXPECT_FALSE(field.attach({nullptr, 0}, 0, 0, 10, 10));
    EXPECT_TRUE(field.isAttached());
    EXPECT_TRUE(field.model().insert('a'));
    field.redraw();
    field.detach();
    EXPECT_EQ(field.window(), 0u);
}

} // namespace
