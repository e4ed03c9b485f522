#pragma once
// Byte streams over any File: FileReader reads, FileWriter writes. One thread at a
// time, like the file beneath.
#include "reflect/Stream.h"

class File;

class FileStream : public Stream {
 public:
  // With ownsFile the file is deleted with the stream.
  FileStream(bool writing, File* file, bool ownsFile)
      : Stream(writing), m_file(file), m_ownsFile(ownsFile) {}
  ~FileStream() override;
  const char* GetName() const override;
  File* GetFile() const { return m_file; }

 protected:
  File* m_file;
  bool m_ownsFile;
};

class FileReader : public FileStream {
 public:
  explicit FileReader(File* file, bool ownsFile = false) : FileStream(false, file, ownsFile) {}
  // A null buffer skips forward by seeking.
  uint32_t Transfer(void* buffer, uint32_t count) override;
};

class FileWriter : public FileStream {
 public:
  explicit FileWriter(File* file, bool ownsFile = false) : FileStream(true, file, ownsFile) {}
  // A null buffer seeks forward.
  uint32_t Transfer(void* buffer, uint32_t count) override;
};
