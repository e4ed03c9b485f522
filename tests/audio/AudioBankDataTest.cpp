/*
 * Checks that three audio data types survive a trip through the game's text format, and that an
 * unusable programmer report is turned away. Each test goes through the type's descriptor: Read
 * hands text to its read function, which fills an untyped slot, and Write turns an object back
 * into text. The fixture registers the types first, because the descriptors are looked at and used
 * in the test bodies. Objects that come back in a slot belong to the test, which casts them to
 * their real type before deleting them.
 */
#include "audio/AudioBankData.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "core/LineCode.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "resources/Rs_Descriptor.h"
#include "support/LogCapture.h"

namespace {

// The text is copied into a std::string because the stream, and the buffer it owns, are gone once
// this returns.
std::string Write(const Rs_Descriptor* type, const void* object) {
  TextOutputDataStream out;
  type->GetWriteFn()(object, out);
  return out.GetText().CStr();
}

// The result reports only the stream's error state. Whether an object was made shows in the slot,
// so callers that need one check both.
bool Read(const Rs_Descriptor* type, void** slot, const std::string& text) {
  TextInputDataStream in(text.c_str(), uint32_t(text.size()));
  type->GetReadFn()(slot, in);
  return !in.HasError();
}

// The form audiotool writes for the demo project (one element a line).
const char kReport[] =
    "AudioProgrammerReport {\n"
    "  Events = [\n"
    "    SoundProperties { Name = \"Demo/World/Hum3D\"; Id = 1; Is3D = true; HeadRelative = false;"
    " Loops = true; CutoffRadius = 30; Duration = 2; },\n"
    "    SoundProperties { Name = \"Demo/World/Crowd\"; Id = 3; Is3D = true; RetriggerRadius = 5;"
    " MaxRetriggerInstances = 2; Duration = 10; CategoriesToDuck = [ music ]; DuckingVolumes = [ "
    "0.5 ];"
    " Params = { \"speed\" = 1; \"distance\" = 0; }; }\n"
    "  ];\n"
    "  Groups = [\n"
    "    ProgrammerReportGroup { Name = \"World\"; IDs = [ 1 ]; },\n"
    "    ProgrammerReportGroup { Name = \"Deep\"; IDs = [ 1, 0 ]; }\n"
    "  ];\n"
    "  Reverbs = [ < \"Cave\", 8 > ];\n"
    "}\n";

class AudioBankDataTest : public ::testing::Test {
 protected:
  // gtest runs this before each test in the fixture, so registration happens several times in one
  // process and has to bear being repeated.
  void SetUp() override { RegisterAudioBankDataTypes(); }
};

TEST_F(AudioBankDataTest, TheThreeTypesAreAudioTextTypesUnloadedWhenUnreferenced) {
  const struct {
    const Rs_Descriptor* type;
    const char* name;
    const char* extension;
    const char* display;
    uint32_t version;
    uint32_t size;
  } cases[] = {
      {AudioWavbankMarkersDescriptor(), "AudioWavbankMarkers", "WvCue", "wavebank marker list", 0,
       uint32_t(sizeof(AudioWavbankMarkers))},
      {AudioWavebankDataDescriptor(), "AudioWavebankData", "WvDta", "wavebank list data", 0,
       uint32_t(sizeof(AudioWavebankData))},
      {AudioProgrammerReportDescriptor(), "AudioProgrammerReport", "PrRpt", "Programmer report", 1,
       uint32_t(sizeof(AudioProgrammerReport))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An ASSERT, so a type that was not registered ends the test here; the trace above names which
    // of the cases it was.
    ASSERT_NE(c.type->GetTypeIndex(), Rs_Descriptor::kNoTypeIndex);
    EXPECT_STREQ(c.type->GetName(), c.name);
    EXPECT_STREQ(c.type->GetExtension(), c.extension);
    EXPECT_STREQ(c.type->GetDescription(), c.display);
    EXPECT_EQ(c.type->GetVersion(), c.version);
    EXPECT_EQ(c.type->GetCategoryMask(), 16u);
    EXPECT_EQ(c.type->GetFlags(), 0x100u);
    EXPECT_EQ(c.type->GetObjectSize(), c.size);
  }
}

// The second half compares written text with written text, not with kReport, since the writer is
// free to lay out spaces and defaulted fields in its own way.
TEST_F(AudioBankDataTest, AReportReadsItsEventsGroupsAndReverbsAndWritesBackTheSame) {
  const Rs_Descriptor* type = AudioProgrammerReportDescriptor();
  void* slot = nullptr;
  ASSERT_TRUE(Read(type, &slot, kReport));
  ASSERT_NE(slot, nullptr);
  auto* report = static_cast<AudioProgrammerReport*>(slot);
  ASSERT_EQ(report->events.Count(), 2u);
  // A reference into the report's own array, good only until the report is deleted at the end.
  const SoundProperties& hum = report->events[0];
  EXPECT_STREQ(hum.name.CStr(), "Demo/World/Hum3D");
  EXPECT_EQ(hum.id, 1);
  EXPECT_TRUE(hum.is3D && hum.loops);
  EXPECT_EQ(hum.cutoffRadius, 30.f);
  // What the text leaves out keeps its default.
  EXPECT_EQ(hum.retriggerRadius, -1.f);
  // Hum3D gives neither MaxRetriggerInstances nor a project, so 1 and -1 come from the
  // SoundProperties defaults; Crowd below sets 2 and shows the field is really read.
  EXPECT_EQ(hum.maxRetriggerInstances, 1);
  EXPECT_EQ(hum.project, -1);
  const SoundProperties& crowd = report->events[1];
  EXPECT_EQ(crowd.maxRetriggerInstances, 2);
  ASSERT_EQ(crowd.categoriesToDuck.Count(), 1u);
  // The category stands in the text without quotes, while names such as "Cave" have them; both
  // forms read as strings.
  EXPECT_STREQ(crowd.categoriesToDuck[0].CStr(), "music");
  ASSERT_NE(crowd.params.Find(Name("speed")), nullptr);
  EXPECT_EQ(crowd.params.Find(Name("speed"))->value, 1);
  ASSERT_EQ(report->groups.Count(), 2u);
  EXPECT_EQ(report->groups[1].ids.Count(), 2u);
  EXPECT_EQ(report->groups[1].ids[0], 1);
  ASSERT_EQ(report->reverbs.Count(), 1u);
  EXPECT_STREQ(report->reverbs[0].name.CStr(), "Cave");
  // The angle-bracket pair < "Cave", 8 > fills the name first and the preset second.
  EXPECT_EQ(report->reverbs[0].preset, 8);

  const std::string text = Write(type, report);
  // rfind with position 0 can match only at the start, so this asks whether the text begins with
  // the type name.
  EXPECT_EQ(text.rfind("AudioProgrammerReport", 0), 0u) << text;
  void* again = nullptr;
  ASSERT_TRUE(Read(type, &again, text)) << text;
  // Reading the written text and writing it again must give the same characters, so a field lost
  // or changed on the way would show up as a difference.
  EXPECT_EQ(Write(type, again), text);
  delete static_cast<AudioProgrammerReport*>(again);
  delete report;
}

TEST_F(AudioBankDataTest, TheReportAudiotoolWritesForTheDemoReads) {
  // A file that cannot be opened gives an empty string below, and the ASSERT on it stops the test
  // before anything is parsed.
  std::ifstream in(DEMO_AUDIO_REPORT);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(text.empty());
  void* slot = nullptr;
  ASSERT_TRUE(Read(AudioProgrammerReportDescriptor(), &slot, text));
  auto* report = static_cast<AudioProgrammerReport*>(slot);
  ASSERT_NE(report, nullptr);
  // These counts and the indices below follow the order of events in the demo's report, so adding,
  // removing or moving a demo event means updating them.
  EXPECT_EQ(report->events.Count(), 13u);
  EXPECT_EQ(report->groups.Count(), 5u);
  EXPECT_STREQ(report->events[1].name.CStr(), "Demo/World/Hum3D");
  EXPECT_EQ(report->events[1].cutoffRadius, 30.f);
  EXPECT_EQ(report->events[3].maxRetriggerInstances, 2);
  EXPECT_EQ(report->events[4].soundDelayTime, 0.25f);
  EXPECT_EQ(report->events[0].duration, 1.f);
  // An event given a short cue is listed by it, still pointing at its own event.
  EXPECT_STREQ(report->events[11].name.CStr(), "Test_Beep");
  EXPECT_EQ(report->events[11].id, 11);
  EXPECT_STREQ(report->events[12].name.CStr(), "Lantern_Hum");
  EXPECT_EQ(report->events[12].cutoffRadius, 20.f);
  delete report;
}

// Each body breaks one limit. Index paths may have 16 levels and the first case has 17 zeros; 1e39
// is beyond the largest float, about 3.4e38, so it arrives as infinity and is logged as inf.
TEST_F(AudioBankDataTest, AReportTheManagerCannotUseIsRefused) {
  const struct {
    const char* what;
    const char* body;
    const char* line;
  } cases[] = {
      {"group path deeper than 16",
       "Groups = [ ProgrammerReportGroup { Name = G; IDs = [ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "
       "0, 0, 0, 0, 0 ]; } ];",
       "group 'G' has an index path of 17 levels (at most 16)"},
      {"negative Duration", "Events = [ SoundProperties { Name = C; Duration = -1; } ];",
       "cue 'C' has Duration -1"},
      {"negative SoundDelayTime",
       "Events = [ SoundProperties { Name = C; SoundDelayTime = -0.5; } ];",
       "cue 'C' has SoundDelayTime -0.5"},
      {"infinite MinRetriggerTime",
       "Events = [ SoundProperties { Name = C; MinRetriggerTime = 1e39; } ];",
       "cue 'C' has MinRetriggerTime inf"},
      // The text goes wrong after the deep path: what was read is still checked.
      {"deep path before a broken field",
       "Groups = [ ProgrammerReportGroup { Name = G; IDs = [ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "
       "0, 0, 0, 0, 0 A }, ]2};",
       "group 'G' has an index path of 17 levels (at most 16)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new capture for each case: the first and last expect the same line, so a shared log could
    // let one pass on the other's message.
    LogCapture log;
    void* slot = nullptr;
    // The result is left unchecked on purpose of the table: refusal is judged by the empty slot
    // and the logged reason, for well-formed and broken text alike.
    Read(AudioProgrammerReportDescriptor(), &slot,
         std::string("AudioProgrammerReport { ") + c.body + " }");
    EXPECT_EQ(slot, nullptr);
    EXPECT_TRUE(log.Contains(c.line)) << c.line;
  }
  // A list that does not open with a bracket fails the read.
  LogCapture log;
  void* slot = nullptr;
  EXPECT_FALSE(
      Read(AudioProgrammerReportDescriptor(), &slot, "AudioProgrammerReport { Events = 5; }"));
  // The slot is not asserted after a failed read; deleting it covers both a partly read report and
  // null, for which delete does nothing.
  delete static_cast<AudioProgrammerReport*>(slot);
}

TEST_F(AudioBankDataTest, BankMarkersAndDataRoundTrip) {
  AudioWavbankMarkers markers;
  markers.cueIndices.Add(0x0034);
  markers.cuePoints.Add(500);
  const std::string text = Write(AudioWavbankMarkersDescriptor(), &markers);
  void* slot = nullptr;
  ASSERT_TRUE(Read(AudioWavbankMarkersDescriptor(), &slot, text)) << text;
  auto* read = static_cast<AudioWavbankMarkers*>(slot);
  ASSERT_EQ(read->cueIndices.Count(), 1u);
  EXPECT_EQ(read->cueIndices[0], 0x0034);
  EXPECT_EQ(read->cuePoints[0], 500);
  delete read;
  // Waves name their lines: codes belong to one run of the program.
  AudioWavebankData data;
  int line = -1;
  // FromText writes the code for this name into line, replacing the -1. The test compares with
  // that code and not a fixed number, since the number depends on the run.
  LineCode::FromText(line, "bank_data_line");
  data.wavNames.Add(LineCodeValue{line});
  data.wavLengths.Add(1.5f);
  // The slot still holds the address of the markers deleted above, so it is cleared before the
  // next read is given it.
  slot = nullptr;
  const std::string waves = Write(AudioWavebankDataDescriptor(), &data);
  // The line was named in lower case but is written in upper case, and by name instead of by
  // number.
  EXPECT_NE(waves.find("BANK_DATA_LINE"), std::string::npos) << waves;
  ASSERT_TRUE(Read(AudioWavebankDataDescriptor(), &slot, waves));
  EXPECT_EQ(static_cast<AudioWavebankData*>(slot)->wavNames[0].code, line);
  EXPECT_EQ(static_cast<AudioWavebankData*>(slot)->wavLengths[0], 1.5f);
  delete static_cast<AudioWavebankData*>(slot);
}

}  // namespace
