Story
{
  StoryName = "Seed";
  Languages =
  {
    kLANG_enUS = { StringTables = [ @StringTable/enUS ]; AudioProjects = [ "Voice_enUS" ]; VideoSoundIndex = 0; };
    kLANG_frFR = { StringTables = [ @StringTable/frFR ]; AudioProjects = [ "Voice_frFR" ]; VideoSoundIndex = 1; };
  };
}
