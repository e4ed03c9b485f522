#pragma once
// The region and path obstruction demos of physdemo; each answers the exit status.

int Regions();
int Obstruct();
