Story
{
  StoryName = "Patch";
  Languages = { kLANG_enUS = { StringTables = [ @StringTable/Patch_enUS ]; }; };
}
