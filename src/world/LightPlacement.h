#pragma once
// How world code makes the light of a placed light record: the scene library
// installs the maker at start-up; without it no light is made. Main thread.
struct LightRecord;
class Component;

using LightMaker = Component* (*)(const LightRecord& record);

void SetLightMaker(LightMaker maker);
// A new, unattached light component for the record, or null.
Component* MakePlacedLight(const LightRecord& record);
