#pragma once
// The container of one resource kept as a loose file under the read root, and the
// lookup step that opens one for a name no registered file holds.
#include "resources/RsFile.h"

class Rs_Descriptor;

class RsIndieFile : public RsFile {
 public:
  RsIndieFile(const char* name, const Rs_Descriptor* descriptor);
  // Takes its name out of the registry.
  ~RsIndieFile() override;

  const char* GetResourceName(int32_t) override { return m_name; }
  const Rs_Descriptor* GetDescriptor(int32_t) override { return m_descriptor; }
  bool IsValid() override { return m_exists; }
  int32_t GetResourceCount() override { return 1; }
  int32_t GetDevice() override { return kDevice_OpticalDisc; }
  // "Missing" without a path, "Error opening" when the file does not open. The
  // file is quiet: a failed read is reported once, by the IO thread.
  File* OpenFile(bool asynchronous, int32_t device, String* error) override;
  void CloseFile(File* file, int32_t device) override;
  // The whole file, sizes unknown until it is opened.
  void GetReadRange(int32_t localIndex, int64_t* offset, int32_t* storedLength,
                    int32_t* headerLength, int32_t* mainSize) override;
  // Stored as it is: main size = stored size = the length.
  bool GetEntryInfo(const uint8_t* firstBytes, const Rs_Descriptor* descriptor, int32_t localIndex,
                    RsEntryInfo* info, int32_t length, int32_t headerLength, uint32_t flags,
                    void* scratch) override;
  bool Rebuild(int32_t, const Rs_Descriptor*) override { return false; }
  bool Register() override;

 private:
  const char* m_name;
  const Rs_Descriptor* m_descriptor;
  bool m_exists;
};

// A registered RsIndieFile for the name, or null when there is no such file or it
// cannot be registered. Takes the registry lock.
RsFile* Rs_OpenLooseFile(const char* name, const Rs_Descriptor* descriptor);
