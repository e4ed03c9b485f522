/*
 * Runs several lobby clients against one service core within a single process, with byte buffers
 * handed across in place of sockets. A seat pairs a client with its connection number in the core.
 * Requests made on a client reach the core, and answers reach the client, when Pump is called, so
 * tests pump between asking and checking.
 */
#pragma once
// Clients joined to a lobby service core in memory: Pump moves frames both ways
// and runs the clients' callbacks until nothing moves.
#include <memory>
#include <vector>

#include "platform/online/LobbyClient.h"
#include "platform/online/LobbyService.h"

struct LobbyHarness {
  struct Seat {
    std::unique_ptr<lobby::Client> client;
    int32_t connection = -1;
  };

  // A connected client logged on as `user`; its index.
  size_t Add(uint64_t user) {
    Seat seat;
    seat.client = std::make_unique<lobby::Client>();
    seat.client->ConnectInMemory(user);
    seat.connection = core.Open();
    seats.push_back(std::move(seat));
    return seats.size() - 1;
  }
  lobby::Client& operator[](size_t i) { return *seats[i].client; }

  // The seat stays in the list, so the indices of the others do not shift.
  void Drop(size_t i) {
    core.Close(seats[i].connection);
    seats[i].client->Disconnect();
  }

  void Pump() {
    // The limit stops a pair that keeps answering each other from hanging a test.
    for (int round = 0; round < 64; ++round) {
      bool moved = false;
      for (Seat& s : seats) {
        if (!s.client->IsLoggedOn()) continue;
        Array<uint8_t>& out = s.client->PendingOutput();
        if (!out.IsEmpty()) {
          moved = true;
          // Stays set once the core has refused something, as Pump itself does not stop for it.
          if (!core.Receive(s.connection, out.Data(), out.Count())) refusedClose = true;
          out.Clear();
        }
      }
      for (Seat& s : seats) {
        const Array<uint8_t>& in = core.Output(s.connection);
        if (!in.IsEmpty()) {
          moved = true;
          s.client->ReceiveBytes(in.Data(), in.Count());
          // Consumed after the client has read, since the bytes are still the core's buffer until
          // then.
          core.Consume(s.connection, in.Count());
        }
        s.client->RunCallbacks();
      }
      if (!moved) return;
    }
  }

  lobby::ServiceCore core;
  std::vector<Seat> seats;
  bool refusedClose = false;
};

// Records every callback a client hands out.
struct LobbyEventLog : lobby::ClientListener {
  void OnLobbyCallback(const lobby::ClientEvent& event) override {
    events.push_back({event.callback, event.lobby, event.other, event.ok,
                      std::vector<uint64_t>(event.lobbies.begin(), event.lobbies.end())});
  }
  struct Entry {
    uint32_t callback;
    uint64_t lobby;
    uint64_t other;
    bool ok;
    std::vector<uint64_t> lobbies;
  };
  // Searches from the newest back and gives null when there is none. The pointer is into the list,
  // so a later event may invalidate it.
  const Entry* Last(uint32_t callback) const {
    for (size_t i = events.size(); i-- > 0;)
      if (events[i].callback == callback) return &events[i];
    return nullptr;
  }
  std::vector<Entry> events;
};
