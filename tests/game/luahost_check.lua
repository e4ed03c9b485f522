-- Run by luahost on the demo data: the libraries the program opens at start-up.
assert(next(seed) == nil)
assert(type(frontend.IsPC) == "function" and type(flash.SayLine) == "function")
assert(type(video.PlayVideo) == "function" and global_debug == nil)
print("checked: seed empty, frontend, flash, video")
