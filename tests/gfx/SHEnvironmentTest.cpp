// The spherical-harmonic coefficients in their binary form and as reflected text.
#include "gfx/SHEnvironment.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gfx/GraphicsManager.h"
#include "reflect/ObjectIO.h"
#include "reflect/ReflectRegistration.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "resources/BinaryStreamWriter.h"
#include "resources/MemFile.h"

namespace {

// Fills the channels with 1 to 27 in stream order: red ends at 9, green starts at 10 and blue ends
// at 27. The float at index n must therefore be n + 1, which shows up a swapped channel or a
// shifted coefficient.
SHEnvironment Counting() {
  SHEnvironment sh;
  for (int k = 0; k < 9; ++k) {
    sh.red[k] = float(1 + k);
    sh.green[k] = float(10 + k);
    sh.blue[k] = float(19 + k);
  }
  return sh;
}

TEST(SHEnvironmentTest, WritesTwentySevenFloatsInEitherByteOrder) {
  // 1.0 is 3F 80 00 00, 2.0 40 00 00 00, 3.0 40 40 00 00 ... 27.0 41 D8 00 00.
  const uint8_t first[3][4] = {{0x3F, 0x80, 0, 0}, {0x40, 0x00, 0, 0}, {0x40, 0x40, 0, 0}};
  const uint8_t last[4] = {0x41, 0xD8, 0, 0};
  struct Case {
    ByteOrder order;
    bool bigEndian;
  } cases[] = {{ByteOrder::kLittleEndian, false}, {ByteOrder::kBigEndian, true}};
  for (const Case& c : cases) {
    MemFile* file = MemFile::Create("sh");
    {
      BinaryStreamWriter writer(file, c.order);
      ASSERT_TRUE(SHEnvironment::Write(Counting(), writer));
    }
    // Three channels of nine 4-byte floats make 108 bytes, with no header or padding.
    ASSERT_EQ(file->GetSize(), 108);
    const auto* bytes = static_cast<const uint8_t*>(file->Data());
    // The expected bytes are listed high byte first, so the little-endian case reads them from the
    // back: 1.0 must be stored as 00 00 80 3F.
    auto expect = [&](int index, const uint8_t* be) {
      for (int b = 0; b < 4; ++b)
        EXPECT_EQ(bytes[index * 4 + b], c.bigEndian ? be[b] : be[3 - b])
            << "float " << index << " byte " << b;
    };
    for (int k = 0; k < 3; ++k) expect(k, first[k]);
    expect(26, last);
    delete file;
  }
}

TEST(SHEnvironmentTest, CoefficientsReadAsText) {
  // The reader finds the class by its name in the text, so the type has to be registered before
  // the read.
  InitReflectGlobals();
  RegisterGraphicsTypes();
  const char text[] = "SHEnvironment{Red=[1,2,3,4,5,6,7,8,9];Blue=[0.5,0,0,0,0,0,0,0,-1];}";
  TextInputDataStream in(text, uint32_t(strlen(text)));
  RTTIObject* object = nullptr;
  ASSERT_TRUE(ReadObject(in, object));
  auto* sh = static_cast<SHEnvironment*>(object);
  ASSERT_EQ(object->GetType(), SHEnvironment::StaticType());
  EXPECT_EQ(sh->red[8], 9.f);
  // The text has no Green key, so this zero comes from the new object's own initial values.
  EXPECT_EQ(sh->green[0], 0.f);
  EXPECT_EQ(sh->blue[0], 0.5f);
  EXPECT_EQ(sh->blue[8], -1.f);
  delete object;
}

}  // namespace
