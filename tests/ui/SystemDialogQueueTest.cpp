/*
 * Looks up system line texts in one installed table, and queues dialogs that keep their own
 * strings. The table is shared by the whole process and held by pointer, so the first test
 * uninstalls its local array before that array goes away.
 */
#include "ui/SystemDialogQueue.h"

#include <gtest/gtest.h>

namespace {

TEST(SystemLineCodesTest, TextsOfTheSystemTable) {
  EXPECT_EQ(SystemLineCodes::Get(), nullptr);
  EXPECT_STREQ(SystemLineCodes::GetText(kLC_TitleError), "<missing system linecode>");
  Array<String> table(kMem_Temp1);
  table.Resize(20);
  table[13] = "Error";
  SystemLineCodes::Install(&table);
  // The table has 20 entries: 0 to 19 return their text, even when empty, 20 to 123 are unknown,
  // and negative codes or those from 124 up are missing.
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {13, "Error"},
      {0, ""},
      {19, ""},
      {20, "<unknown linecode>"},
      {kLC_ErrorDesync, "<unknown linecode>"},
      {123, "<unknown linecode>"},
      {124, "<missing system linecode>"},
      {-1, "<missing system linecode>"},
  };
  for (const auto& c : cases) EXPECT_STREQ(SystemLineCodes::GetText(c.code), c.text) << c.code;
  SystemLineCodes::Install(nullptr);
}

TEST(SystemDialogQueueTest, PushedDialogsKeepCopiesOfTheirTextsInOrder) {
  SystemDialogQueue queue;
  char text[] = "first";
  queue.Push(text, nullptr, 1, &queue, nullptr);
  text[0] = 'F';
  queue.Push("second", "body", 2, nullptr, nullptr);
  ASSERT_EQ(queue.Count(), 2u);
  EXPECT_STREQ(queue.At(0).message.CStr(), "first");
  EXPECT_STREQ(queue.At(0).text.CStr(), "");
  EXPECT_EQ(queue.At(0).user, &queue);
  EXPECT_STREQ(queue.At(1).text.CStr(), "body");
  EXPECT_EQ(queue.At(1).value, 2);
  queue.Clear();
  EXPECT_EQ(queue.Count(), 0u);
}

}  // namespace
