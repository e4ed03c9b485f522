#!/usr/bin/env python3
"""Session descriptions and parameters as netdemo prints them: the text form,
the binary form's size and bytes, and both read back alike.

usage: netdemo_info.py NETDEMO
"""
import subprocess
import sys

ANN_TEXT = ("text NetSessionInfo{MaxTeams=2;MinQual=0;HostGUID=NetPlayerGUID{GUID=2000;};"
            "NumReq=0;Ping=0;RegInfo=NetRegistrationInfo{GUID=1000;};MaxPlayers=4;HostType=4;"
            "GameName=Ann;Address=NetAddress{GUID=2000;};Params=NetSessionParams{"
            "EnumValues={0=0;};EnumKeys=[0];TypedKeys=[];TypedValues={};};JoinType=1;"
            "Multiplex=0;HostNAT=1;SyncID=0;}")
FRESH_TEXT = ("text NetSessionInfo{MaxTeams=0;MinQual=0;HostGUID=NetPlayerGUID{GUID=0;};"
              "NumReq=0;Ping=0;RegInfo=NetRegistrationInfo{GUID=0;};MaxPlayers=0;HostType=0;"
              "GameName=;Address=NetAddress{GUID=0;};Params=NetSessionParams{EnumValues={};"
              "EnumKeys=[];TypedKeys=[];TypedValues={};};JoinType=0;Multiplex=0;HostNAT=0;"
              "SyncID=0;}")

# (arguments, text line, start of the binary line)
CASES = [
    (["info", "--name", "Ann", "--players", "4", "--teams", "2", "--type", "4", "--lobby",
      "1000", "--host", "2000", "--join", "1", "--hostnat", "1", "--enum", "0=0"],
     ANN_TEXT, "binary 109 bytes 04 00 00 00 04 00 00 00 41 00 6e 00 6e 00 00 00"),
    (["info"], FRESH_TEXT, "binary 93 bytes 00 00 00 00"),
    (["params", "--enum", "0=1", "--typed", "7=int32:5:5"],
     "text NetSessionParams{EnumValues={0=1;};EnumKeys=[0];TypedKeys=[7];"
     "TypedValues={7=NetTypedParam{Op=5;Data=[5,0,0,0];Type=3;};};}", "binary 32 bytes"),
    (["params", "--enum", "2=0", "--enum", "10=0", "--enum", "1=0"],
     "text NetSessionParams{EnumValues={1=0;10=0;2=0;};EnumKeys=[2,10,1];TypedKeys=[];"
     "TypedValues={};}", "binary 32 bytes 03 00 00 00 02 00 00 00 00 00 00 00 0a"),
    (["params"], "text NetSessionParams{EnumValues={};EnumKeys=[];TypedKeys=[];TypedValues={};}",
     "binary 8 bytes 00 00 00 00 00 00 00 00"),
    (["params", "--typed", "3=wstring:Hi", "--typed", "4=double:2.5:4"],
     "text NetSessionParams{EnumValues={};EnumKeys=[];TypedKeys=[3,4];TypedValues={"
     "3=NetTypedParam{Op=0;Data=[72,0,105,0];Type=6;};"
     "4=NetTypedParam{Op=4;Data=[0,0,0,0,0,0,4,64];Type=5;};};}", "binary 44 bytes"),
]


def main():
    netdemo = sys.argv[1]
    failed = []
    for args, text, binary in CASES:
        done = subprocess.run([netdemo, *args], capture_output=True, text=True, timeout=60)
        lines = done.stdout.splitlines()
        if (done.returncode != 0 or len(lines) != 3 or lines[0] != text or
                not lines[1].startswith(binary) or lines[2] != "read back alike"):
            failed.append(f"{' '.join(args)}: got {done.stdout!r} ({done.returncode})")
    for args in (["info", "--enum", "x"], ["params", "--typed", "1=int9:3"],
                 ["info", "--players", "-1"]):
        done = subprocess.run([netdemo, *args], capture_output=True, text=True, timeout=60)
        if done.returncode != 2:
            failed.append(f"{' '.join(args)}: accepted ({done.returncode})")
    if failed:
        sys.exit("\n".join(failed))


if __name__ == "__main__":
    main()
