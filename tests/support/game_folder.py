"""Pieces of game folders that the end-to-end runs write, and what runs
the program in them."""
import os


def main_scene(scene):
    """The end of a "Data/Main.xtal": `scene` (an expression that makes
    the launcher's scene) kept as "scene" and set as the game's scene
    through "Main"."""
    return """
scene: %s;
global::Main: singleton{
    SceneHandle{ return 0; }
    Scene{ return scene; }
    set_Scene(s){ scene = s; }
}
Scene.SetScene(Main.SceneHandle, Main.Scene);
""" % scene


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
}""" % frames + main_scene("lib::Ending()")


def write_game_folder(path, files):
    """Writes a game folder under `path`: empty "Data/Init.xtal",
    "Data/Init2.xtal" and "Data/Restart.xtal", then `files` (name: text,
    in Shift-JIS, as the program reads scripts)."""
    scripts = {"Data/Init.xtal": "", "Data/Init2.xtal": "", "Data/Restart.xtal": ""}
    scripts.update(files)
    for name, text in scripts.items():
        full = os.path.join(path, name)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(text.encode("cp932"))


def read_log(folder):
    """The run log "Log.txt" of the folder, decoded."""
    with open(os.path.join(folder, "Log.txt"), "rb") as f:
        return f.read().decode("cp932")


def norvi_env(**extra):
    """The environment for a run without a screen or a sound device."""
    return dict(os.environ, SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy", **extra)
