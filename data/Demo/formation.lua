-- A leader and four followers for navdemo formation. The leader walks by path
-- from `from` to `to` (x, z on the level); each follower keeps its place beside
-- and behind it, given in the leader's frame as {right, up, ahead}.
Formation = {
  leader = { from = { 30, 45 }, to = { 30, 112 } },
  followers = {
    { 3, 0, -3 },
    { -3, 0, -3 },
    { 3, 0, -6 },
    { -3, 0, -6 },
  },
}
