"""Pieces of game folders that the end-to-end runs write."""


def ending_main(frames=1):
    """The end of a "Data/Main.xtal": a scene that ends the program in its
    frames-th frame, set as the game's scene."""
    return """
class lib::Ending{
    _frames: 0;
    reinitialize(){}
    Update{ _frames++; if(_frames >= %d){ Exit(); } }
    Draw{}
    Release{}
}
scene: lib::Ending();
global::Main: singleton{
    SceneHandle{ return 0; }
    Scene{ return scene; }
    set_Scene(s){ scene = s; }
}
Scene.SetScene(Main.SceneHandle, Main.Scene);
""" % frames
