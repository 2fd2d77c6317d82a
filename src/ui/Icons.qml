pragma Singleton
import QtQuick

// Icons come from the bundled Material Icons font (loaded at start-up), drawn by ligature
// name ("folder", "sync").
QtObject {
    readonly property string family: "Material Icons"

    // The icon of a file by its type, from its name's extension: image, video, audio,
    // document, archive, Android package, text, or the generic file.
    function forFile(name: string, isDir: bool): string {
        if (isDir) return "folder"
        const dot = name.lastIndexOf(".")
        const ext = dot > 0 ? name.slice(dot + 1).toLowerCase() : ""
        // Qt 6.4's compiler has no regular expression literals: this function stays interpreted.
        if (/^(jpe?g|png|gif|webp|bmp|heic|heif|svg|tiff?|avif|dng|raw)$/.test(ext)) return "image" // qmllint disable compiler
        if (/^(mp4|m4v|mkv|mov|avi|webm|3gp|wmv|flv|mpe?g|ts)$/.test(ext)) return "movie"
        if (/^(mp3|m4a|aac|flac|wav|ogg|oga|opus|wma|amr|mid|midi)$/.test(ext)) return "audiotrack"
        if (ext === "pdf") return "picture_as_pdf"
        if (/^(docx?|odt|rtf|xlsx?|ods|pptx?|odp|epub)$/.test(ext)) return "description"
        if (/^(zip|rar|7z|tar|gz|tgz|bz2|xz|zst|lz|cab)$/.test(ext)) return "archive"
        if (/^(apk|apks|xapk|aab)$/.test(ext)) return "android"
        if (/^(txt|md|csv|log|json|xml|html?|ya?ml|ini|conf|cfg|srt|vcf)$/.test(ext)) return "article"
        return "insert_drive_file"
    }
}
